/*
 * Stands in for the audio renderer in tests: a stream the caller creates becomes a Stream record
 * owned by the engine, and the opaque handle given back is that record's address. make builds the
 * record and its id, handle and of convert between the two views, and the overriding calls write
 * what they are told into the record. Creation, destruction, adoption, voice opening and addInput
 * also leave a text line in m_calls, while the setters and routeVoices change fields alone.
 * Destroyed records stay allocated until the engine goes, so old handles can still be read.
 * Nothing here takes a lock.
 */
#pragma once

#include "client2/engine/zelAudioRenderer.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// An audio rendering engine that builds no sound: it keeps the graph the display visitor makes
// as plain records (what each stream is, its inputs, routes, positions and flags) and records
// every call, so that tests read what the visits asked for. Streams are handles to those records.
// Clock times convert to output positions at 48 frames a millisecond from clock time 0.
class RecordingAudioEngine : public zelAudioRenderer {
public:
    // The factor in timeToStreamOffset: 1000 ms becomes 48000 frames, and a time before 0 becomes
    // a negative offset.
    static constexpr zelInt64 framesPerMs = 48;

    // parent is the stream this one was last added to. The pointers in parent and inputs own
    // nothing, as m_streams holds the records.
    struct Stream {
        std::string kind; // "root", "sound", "source", "buffer", "switch"
        zelInt32 id = 0;
        zelInt32 objectId = -1;
        const zelScene* scene = nullptr; // a source's, as created or adopted
        Stream* parent = nullptr;
        std::vector<Stream*> inputs;
        std::vector<std::pair<zelUInt32, zelUInt32>> routes;
        zelUInt32 recordVoice = 0; // a buffer's
        zelInt64 start = 0;
        zelInt64 stop = 0;
        bool active = false;
        bool loop = false;
        bool muted = false;
        bool ownsVoices = false;
        bool positional = false;
        float position[3] = {0, 0, 0};
        float intensity = 1.0f;
        float length = 0;
        int updates = 0;
        bool destroyed = false;
    };

    // The root takes id 1 and leaves no line in m_calls, so the first stream a caller creates has
    // id 2.
    RecordingAudioEngine() { m_root = make("root"); }

    std::vector<std::string> calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }
    // The calls named so (the first word of each record).
    std::vector<std::string> calls(const std::string& name) const {
        std::vector<std::string> found;
        for (const std::string& call : m_calls) {
            // The space after the name makes this a whole-word match: "create" finds "create sound
            // 2", but "creat" does not. The equality test covers a record without arguments.
            if (call == name || call.compare(0, name.size() + 1, name + " ") == 0) {
                found.push_back(call);
            }
        }
        return found;
    }
    // The live streams of a kind, oldest first.
    std::vector<Stream*> live(const std::string& kind) const {
        std::vector<Stream*> found;
        // Records are appended and never removed, so walking m_streams gives creation order, and
        // the pointers handed out stay good as long as the engine does.
        for (const auto& s : m_streams) {
            if (s->kind == kind && !s->destroyed) {
                found.push_back(s.get());
            }
        }
        return found;
    }
    Stream* root() const { return m_root; }
    // Undoes handle(). The cast checks nothing and the callers dereference the result at once, so
    // the handle must be non-null and come from this engine.
    static Stream* of(zelAREStream* handle) { return reinterpret_cast<Stream*>(handle); }
    // The flags each voice was opened with, by voice id.
    const std::map<zelUInt32, zelUInt32>& voiceFlags() const { return m_voiceFlags; }

    int open(zelInt32, zelInt32, zelInt32, zelWidget*, zelUserInterface*) override { return 0; }
    void pause() override {}
    void resume() override {}
    void resynchronize(zelInt64) override {}
    void stopDriver() override {}
    int destroyStream(zelAREStream* handle) override {
        Stream* s = of(handle);
        log("destroyStream", s->id);
        if (s->parent != nullptr) {
            // Takes out every entry for the stream, even if it was added twice. Its own parent and
            // inputs pointers stay as they were, and its inputs are not destroyed with it.
            auto& siblings = s->parent->inputs;
            siblings.erase(std::remove(siblings.begin(), siblings.end(), s), siblings.end());
        }
        s->destroyed = true;
        return 0;
    }

    zelAREStream* createSound() override { return handle(make("sound")); }
    zelAREStream* createSource(zelScene* scene, zelInt32 objectId) override {
        Stream* s = make("source");
        s->objectId = objectId;
        s->scene = scene;
        return handle(s);
    }
    // Refused for a source of otherMediaId: the scene has other media under that id.
    bool adoptSource(zelAREStream* stream, zelScene* scene) override {
        Stream* s = of(stream);
        m_calls.push_back("adoptSource " + std::to_string(s->id));
        // The attempt is recorded before this test, so a refused one shows in calls() too, and the
        // record keeps its earlier scene. With otherMediaId left at -1, a source whose id is 0 or
        // more is adopted.
        if (s->objectId == otherMediaId) {
            return false;
        }
        s->scene = scene;
        return true;
    }
    zelInt32 otherMediaId = -1;
    zelAREStream* createBuffer() override {
        Stream* s = make("buffer");
        s->recordVoice = 0;
        return handle(s);
    }
    zelAREStream* createSwitch() override { return handle(make("switch")); }
    zelAREStream* getRootStream() override { return handle(m_root); }
    // Voice ids count up from 1 across calls: opening two voices and then one gives 1, 2 and 3.
    // Each voice gets its own line, so flags 5 on voice 1 reads "openVoices 1 0x00000005".
    int openVoices(zelUInt32* ids, const zelUInt32* flags, zelUInt32 count) override {
        for (zelUInt32 i = 0; i < count; ++i) {
            ids[i] = m_nextVoice++;
            m_voiceFlags[ids[i]] = flags[i];
            char text[16];
            std::snprintf(text, sizeof text, "0x%08X", flags[i]);
            log("openVoices", ids[i], text);
        }
        return 0;
    }
    zelInt64 timeToStreamOffset(zelInt64 timeMs) override { return timeMs * framesPerMs; }
    int addInput(zelAREStream* parent, zelAREStream* child) override {
        of(parent)->inputs.push_back(of(child));
        of(child)->parent = of(parent);
        log("addInput", of(parent)->id, of(child)->id);
        return 0;
    }
    zelAREStream* findInput(zelAREStream* parent, zelInt32 objectId) override {
        for (Stream* input : of(parent)->inputs) {
            if (input->kind == "source" && input->objectId == objectId) {
                return handle(input);
            }
        }
        return nullptr;
    }
    // Pairs are added after those of earlier calls. A null array counts as voice 0 in each pair.
    int routeVoices(zelAREStream* stream, const zelUInt32* in, const zelUInt32* out,
                    zelUInt32 count) override {
        for (zelUInt32 i = 0; i < count; ++i) {
            of(stream)->routes.emplace_back(in != nullptr ? in[i] : 0u,
                                            out != nullptr ? out[i] : 0u);
        }
        return 0;
    }
    zelUInt32 getVoices(zelAREStream* stream, const zelUInt32** in,
                        const zelUInt32** out) override {
        Stream* s = of(stream);
        // A buffer gives the address of its recordVoice, so a test that sets that field decides
        // which voice the caller reads. Other kinds give null and a count of 0.
        if (in != nullptr) {
            *in = s->kind == "buffer" ? &s->recordVoice : nullptr;
        }
        if (out != nullptr) {
            *out = nullptr;
        }
        return s->kind == "buffer" ? 1u : 0u;
    }
    void setStartOffset(zelAREStream* stream, zelInt64 offset) override {
        of(stream)->start = offset;
    }
    void setStopOffset(zelAREStream* stream, zelInt64 offset) override {
        of(stream)->stop = offset;
    }
    void setActive(zelAREStream* stream, bool active) override { of(stream)->active = active; }
    void setOwnsVoices(zelAREStream* stream) override { of(stream)->ownsVoices = true; }
    void setLoop(zelAREStream* stream, bool loop) override { of(stream)->loop = loop; }
    void setMuted(zelAREStream* stream, bool muted) override { of(stream)->muted = muted; }
    void updateSource(zelAREStream* stream) override { ++of(stream)->updates; }
    void setPositional(zelAREStream* stream, bool positional) override {
        of(stream)->positional = positional;
    }
    void setPosition(zelAREStream* stream, zelFloat32 x, zelFloat32 y, zelFloat32 z) override {
        Stream* s = of(stream);
        s->position[0] = x;
        s->position[1] = y;
        s->position[2] = z;
    }
    void setIntensity(zelAREStream* stream, zelFloat32 intensity) override {
        of(stream)->intensity = intensity;
    }
    int setLength(zelAREStream* stream, zelFloat32 seconds) override {
        of(stream)->length = seconds;
        return 0;
    }

private:
    // The id is the size of m_streams after the push, so ids rise by one and are not reused. kind
    // must be set before the test for "root", which would otherwise log the root's creation.
    Stream* make(const char* kind) {
        m_streams.push_back(std::make_unique<Stream>());
        Stream* s = m_streams.back().get();
        s->kind = kind;
        s->id = static_cast<zelInt32>(m_streams.size());
        if (s->kind != "root") {
            log(std::string("create ") + kind, s->id);
        }
        return s;
    }
    static zelAREStream* handle(Stream* s) { return reinterpret_cast<zelAREStream*>(s); }
    template <typename... Args> void log(const std::string& name, Args... args) {
        std::ostringstream text;
        text << name;
        ((text << ' ' << args), ...);
        m_calls.push_back(text.str());
    }

    // unique_ptr keeps each Stream at a fixed address while the vector grows; handles and the
    // parent and inputs pointers depend on that.
    std::vector<std::unique_ptr<Stream>> m_streams;
    Stream* m_root = nullptr;
    std::map<zelUInt32, zelUInt32> m_voiceFlags;
    zelUInt32 m_nextVoice = 1;
    std::vector<std::string> m_calls;
};
