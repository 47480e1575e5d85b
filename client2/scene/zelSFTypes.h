#pragma once

#include "client2/scene/zelField.h"
#include "runtime/zelRef.h"

#include <memory>

class zelCommandFrame;

// Single-value fields. Setters named setValue (and assign) end with the event
// sequence; ...NoRoute setters notify the parent node but do not propagate;
// storeValue writes the value alone (defaults, and writers that send the event
// themselves).

class zelSFBool : public zelField {
public:
    static constexpr zelUInt8 kTypeCode = zel::fieldType::SFBool;
    static constexpr zelUInt8 kNodeDataType = zel::ndt::none;
    explicit zelSFBool(bool value = false);
    void assign(const zelField* other) override;
    const char* getTypeName() const override { return "zelSFzelBool"; }
    bool getValue() const { return m_value; }
    void setValue(bool value);
    void setValueNoRoute(bool value);
    void storeValue(bool value) { m_value = value; }

private:
    bool m_value;
};

class zelSFInt32 : public zelField {
public:
    static constexpr zelUInt8 kTypeCode = zel::fieldType::SFInt32;
    static constexpr zelUInt8 kNodeDataType = zel::ndt::none;
    explicit zelSFInt32(zelInt32 value = 0);
    void assign(const zelField* other) override;
    const char* getTypeName() const override { return "zelSFzelInt32"; }
    zelInt32 getValue() const { return m_value; }
    void setValue(zelInt32 value);
    void setValueNoRoute(zelInt32 value);
    void storeValue(zelInt32 value) { m_value = value; }

private:
    zelInt32 m_value;
};

class zelSFFloat : public zelField {
public:
    static constexpr zelUInt8 kTypeCode = zel::fieldType::SFFloat;
    static constexpr zelUInt8 kNodeDataType = zel::ndt::none;
    explicit zelSFFloat(float value = 0.0f);
    void assign(const zelField* other) override;
    const char* getTypeName() const override { return "zelSFzelFloat32"; }
    float getValue() const { return m_value; }
    void setValue(float value);
    void setValueNoRoute(float value);
    void storeValue(float value) { m_value = value; }

private:
    float m_value;
};

class zelSFTime : public zelField {
public:
    static constexpr zelUInt8 kTypeCode = zel::fieldType::SFTime;
    static constexpr zelUInt8 kNodeDataType = zel::ndt::none;
    explicit zelSFTime(double seconds = 0.0);
    // Ignores startTime (and cycleInterval, and stopTime not after startTime)
    // while its time-dependent node is active.
    void assign(const zelField* other) override;
    const char* getTypeName() const override { return "zelSFTime"; }
    double getValue() const { return m_value; }
    void setValue(double seconds);
    void setValueNoRoute(double seconds);
    void storeValue(double seconds) { m_value = seconds; }

private:
    double m_value;
};

// Fixed-size float vectors. The components live in the field itself; a block
// handed over with copy FALSE is copied and freed, so no block has two owners.
template <int N, zelUInt8 Code> class zelSFFloatVector : public zelField {
public:
    static constexpr zelUInt8 kTypeCode = Code;
    static constexpr zelUInt8 kNodeDataType = zel::ndt::none;
    static constexpr int kComponents = N;

    void assign(const zelField* other) override {
        if (!other || other->getTypeCode() != getTypeCode())
            return;
        storeArray(static_cast<const zelSFFloatVector*>(other)->m_value);
        signalChange(eventSequence);
    }
    const float* getValue() const { return m_value; }
    float operator[](int i) const { return m_value[i]; }
    void setValueArray(const float* values) {
        storeArray(values);
        signalChange(eventSequence);
    }
    // Copy TRUE copies the block; FALSE takes ownership of a block made with new[].
    void setValueNoRoute(float* block, bool copy) {
        if (!block)
            return;
        storeArray(block);
        if (!copy)
            delete[] block;
        signalChange(parentNotification);
    }
    void storeArray(const float* values) {
        for (int i = 0; i < N; ++i)
            m_value[i] = values[i];
    }

protected:
    zelSFFloatVector() : zelField(Code) {}
    float m_value[N] = {};
};

class zelSFVec2f : public zelSFFloatVector<2, zel::fieldType::SFVec2f> {
public:
    zelSFVec2f(float x = 0.0f, float y = 0.0f);
    void setValue(float x, float y);
    void storeValue(float x, float y);
    void assignFrom(const zelSFVec2f& other);
};

class zelSFVec3f : public zelSFFloatVector<3, zel::fieldType::SFVec3f> {
public:
    zelSFVec3f(float x = 0.0f, float y = 0.0f, float z = 0.0f);
    void setValue(float x, float y, float z);
    void storeValue(float x, float y, float z);
    // Copies the components of another vector or colour field.
    void assignFrom(const zelSFVec3f& other);

protected:
    zelSFVec3f(zelUInt8 code, float x, float y, float z);
};

// A colour is a three-float vector with its own type code.
class zelSFColor : public zelSFVec3f {
public:
    static constexpr zelUInt8 kTypeCode = zel::fieldType::SFColor;
    zelSFColor(float red = 0.0f, float green = 0.0f, float blue = 0.0f);
};

class zelSFRotation : public zelSFFloatVector<4, zel::fieldType::SFRotation> {
public:
    zelSFRotation(float x = 0.0f, float y = 0.0f, float z = 0.0f, float angle = 0.0f);
    void setValue(float x, float y, float z, float angle);
    void storeValue(float x, float y, float z, float angle);
};

// A text buffer with the growth rules the BIFS string reader relies on. The
// text is null until set; when present it is always terminated.
class zelSFString : public zelField {
public:
    static constexpr zelUInt8 kTypeCode = zel::fieldType::SFString;
    static constexpr zelUInt8 kNodeDataType = zel::ndt::none;
    zelSFString();
    explicit zelSFString(const char* text);
    // A new field holding a copy of the other's text.
    zelSFString(const zelSFString& other);
    ~zelSFString() override;

    void assign(const zelField* other) override;
    const char* getText() const { return m_text.get(); }
    zelInt32 getLength() const { return m_length; }
    zelInt32 getBufferSize() const { return m_size; }

    // A copy of the text (null empties it), then the event sequence.
    void setValue(const char* text);
    void setValueNoRoute(const char* text);
    // Replaces the text; no changed mark, no events.
    void setText(const char* text);
    // Makes room for a character at index; with pad, blanks fill the gap from
    // the current length and the length reaches index + 1.
    void grow(zelInt32 index, bool pad);
    // Inserts n copies of character at position.
    void insertFill(zelInt32 position, char character, zelInt32 n);

private:
    void store(const char* text, unsigned steps);
    bool reserve(zelInt32 needed);

    std::unique_ptr<char[]> m_text;
    zelInt32 m_length = 0;
    zelInt32 m_size = 0;
};

class zelSFUrl : public zelField {
public:
    static constexpr zelUInt8 kTypeCode = zel::fieldType::SFUrl;
    static constexpr zelUInt8 kNodeDataType = zel::ndt::none;
    zelSFUrl();
    explicit zelSFUrl(const char* url);

    void assign(const zelField* other) override;
    // -1 when the URL names no object descriptor.
    zelInt32 getObjectId() const { return m_objectId; }
    const zelSFString& getUrl() const { return m_url; }
    void setObjectId(zelInt32 id);
    void setObjectIdNoRoute(zelInt32 id);
    // Marks and propagates without telling the parent node.
    void setObjectIdSilently(zelInt32 id);
    void setUrl(const char* text);
    void setUrlAndPropagate(const char* text);
    void storeValue(zelInt32 id, const char* text);

private:
    zelInt32 m_objectId = -1;
    zelSFString m_url;
};

// Opaque bytes. Assigning copies them, so each field owns its own block.
class zelSFBuffer : public zelField {
public:
    static constexpr zelUInt8 kTypeCode = zel::fieldType::SFBuffer;
    static constexpr zelUInt8 kNodeDataType = zel::ndt::none;
    zelSFBuffer();
    void assign(const zelField* other) override;
    zelInt32 getSize() const { return m_size; }
    const zelUInt8* getData() const { return m_data.get(); }
    // Takes ownership of a block made with new[].
    void setData(zelUInt8* block, zelInt32 size);
    void setDataCopy(const void* bytes, zelInt32 size);

private:
    std::unique_ptr<zelUInt8[]> m_data;
    zelInt32 m_size = 0;
};

// Holds one counted reference to a command frame; assigning shares the frame.
class zelSFCommandBuffer : public zelField {
public:
    static constexpr zelUInt8 kTypeCode = zel::fieldType::SFCommandBuffer;
    static constexpr zelUInt8 kNodeDataType = zel::ndt::none;
    zelSFCommandBuffer();
    explicit zelSFCommandBuffer(zelRef<zelCommandFrame> frame);
    ~zelSFCommandBuffer() override;
    void assign(const zelField* other) override;
    zelCommandFrame* getFrame() const { return m_frame.get(); }
    // The field counts a reference to the frame; the previous one is released.
    void setFrame(zelRef<zelCommandFrame> frame);

private:
    void replace(zelRef<zelCommandFrame> frame);
    zelRef<zelCommandFrame> m_frame;
};

// Pixels: width x height x components bytes. Assigning copies them.
class zelSFImage : public zelField {
public:
    static constexpr zelUInt8 kTypeCode = zel::fieldType::SFImage;
    static constexpr zelUInt8 kNodeDataType = zel::ndt::none;
    zelSFImage();
    void assign(const zelField* other) override;
    zelInt32 getWidth() const { return m_width; }
    zelInt32 getHeight() const { return m_height; }
    zelInt32 getComponents() const { return m_components; }
    const zelUInt8* getPixels() const { return m_pixels.get(); }
    // Bytes of a pixel block of the current size; 0 when the size is not valid.
    std::size_t getByteCount() const;
    // The field takes ownership of pixels (new[], of the byte count of the size).
    void setValue(zelInt32 width, zelInt32 height, zelInt32 components, zelUInt8* pixels);
    void setValue(zelInt32 width, zelInt32 height, zelInt32 components,
                  std::unique_ptr<zelUInt8[]> pixels);
    void setPixels(zelUInt8* pixels);
    void setPixelsNoRoute(zelUInt8* pixels);
    void storeSize(zelInt32 width, zelInt32 height, zelInt32 components);

private:
    zelInt32 m_width = 0;
    zelInt32 m_height = 0;
    zelInt32 m_components = 0;
    std::unique_ptr<zelUInt8[]> m_pixels;
};

// Element of a Script node's url list; the script text is gathered by the node.
class zelSFScript : public zelField {
public:
    static constexpr zelUInt8 kTypeCode = zel::fieldType::SFScript;
    static constexpr zelUInt8 kNodeDataType = zel::ndt::none;
    zelSFScript();
    // No value: notifies and propagates without a changed mark.
    void assign(const zelField* other) override;
};
