#pragma once

#include "config/paramListener.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zel::config {

// The configuration store: typed values under slash-separated paths, kept in path order, with
// listeners told before and after every change. Paths are plain texts; only the subtree copy
// reads a path followed by "/" as a prefix. No lock: one thread uses a tree at a time.
class params {
public:
    // Type codes as getType reports them; also the order of the configuration file's type names.
    enum : int {
        typeNone = 0,
        typeBool = 1,
        typeInt8 = 2,
        typeUInt8 = 3,
        typeInt16 = 4,
        typeUInt16 = 5,
        typeInt32 = 6,
        typeUInt32 = 7,
        typeInt64 = 8,  // known by name, never stored
        typeUInt64 = 9, // known by name, never stored
        typeFloat32 = 10,
        typeFloat64 = 11,
        typeString = 12,
    };

    class paramNode {
    public:
        virtual ~paramNode() = default;
        virtual std::unique_ptr<paramNode> clone() const = 0;
        virtual int type() const = 0;
    };

    template <typename T, int Code> class paramData : public paramNode {
    public:
        explicit paramData(const T& value) : m_value(value) {}
        std::unique_ptr<paramNode> clone() const override {
            return std::make_unique<paramData>(m_value);
        }
        int type() const override { return Code; }
        const T& value() const { return m_value; }
        void setValue(const T& value) { m_value = value; }

    private:
        T m_value;
    };

    params() = default;
    params(const params& other);
    params& operator=(const params& other);
    ~params();

    // False for an empty path. A path that holds a value of another type takes the new type.
    bool set(const std::string& path, bool value);
    bool set(const std::string& path, char value);
    bool set(const std::string& path, signed char value);
    bool set(const std::string& path, unsigned char value);
    bool set(const std::string& path, short value);
    bool set(const std::string& path, unsigned short value);
    bool set(const std::string& path, int value);
    bool set(const std::string& path, unsigned int value);
    bool set(const std::string& path, float value);
    bool set(const std::string& path, double value);
    bool set(const std::string& path, const std::string& value);
    bool set(const std::string& path, const char* value);

    // True only when the path holds a value of exactly the asked type; no conversions, and the
    // out value is untouched otherwise.
    bool get(const std::string& path, bool& value) const;
    bool get(const std::string& path, char& value) const;
    bool get(const std::string& path, signed char& value) const;
    bool get(const std::string& path, unsigned char& value) const;
    bool get(const std::string& path, short& value) const;
    bool get(const std::string& path, unsigned short& value) const;
    bool get(const std::string& path, int& value) const;
    bool get(const std::string& path, unsigned int& value) const;
    bool get(const std::string& path, float& value) const;
    bool get(const std::string& path, double& value) const;
    bool get(const std::string& path, std::string& value) const;

    int getType(const std::string& path) const;
    // The type code of a type name ("UInt16" ...), exact and case-sensitive; 0 for any other text.
    static int typeFromName(const std::string& name);
    // The type name of a code; empty for codes without a name.
    static std::string typeName(int type);

    bool isEmpty() const { return m_nodes.empty(); }
    std::vector<std::string> getPaths() const;

    bool clear();
    // Copies the source's value under sourcePath to destinationPath and every value under
    // "sourcePath/" to the same place under "destinationPath/". False for an empty path, and
    // when a tree would copy a prefix onto itself.
    bool copySubtree(const std::string& destinationPath, const std::string& sourcePath,
                     const params& source);

    // A listener is registered once however often it is added; it is not owned.
    void addListener(paramListener* listener);
    void removeListener(paramListener* listener);

private:
    using notifyFunction = void (paramListener::*)(const paramEvent&);
    class afterNotice;

    template <typename Data, typename T> bool setValue(const std::string& path, const T& value);
    template <typename Data, typename T> bool getValue(const std::string& path, T& value) const;
    void store(const std::string& path, std::unique_ptr<paramNode> node);
    void notify(notifyFunction function, const paramEvent& event);

    std::map<std::string, std::unique_ptr<paramNode>> m_nodes;
    std::vector<paramListener*> m_listeners;
};

} // namespace zel::config
