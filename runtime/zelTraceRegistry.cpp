/*
 * Decides which classes trace and where the text goes. Reading the configuration fills a hash
 * table of masks, keyed by the hash of the class name, and selects the output stream; trace calls
 * then query the mask and write to that stream. One lock guards the table, the source location and
 * the stream lists, and is taken again by nested calls, so it must be re-entrant. The current
 * stream and the on/off switch are atomics, which lets them be read without the lock.
 */
#include "runtime/zelTraceRegistry.h"

#include "runtime/zelStringHash.h"

#include <cctype>
#include <cstring>
#include <string>

zelTraceRegistry::zelTraceRegistry() : zelHashtable(101, 0.75f) {
    redirectForTesting(stdout, stderr);
}

zelTraceRegistry::~zelTraceRegistry() {
    // The masks come from setMask's new and belong to the registry, so they are deleted while the
    // table can still be walked, before clear drops the entries.
    EnumeratorValue masks(*this);
    while (masks.hasMoreElements())
        delete masks.nextElement();
    clear();
}

zelUInt8 zelTraceRegistry::getMask(const char* className) {
    // With tracing off this returns before hashing the name or taking the lock. A class without an
    // entry also gets 0.
    if (!isTracingOn())
        return 0;
    zelMutexGuard guard(m_lock);
    const auto* mask = static_cast<const _Mask*>(get(static_cast<zelInt32>(hashString(className))));
    return mask ? mask->value() : 0;
}

void zelTraceRegistry::setMask(const char* className, zelUInt8 mask) {
    const auto key = static_cast<zelInt32>(hashString(className));
    zelMutexGuard guard(m_lock);
    // An existing mask is changed in place, so a class listed twice keeps one allocation and the
    // later value counts.
    if (auto* stored = static_cast<_Mask*>(get(key)))
        stored->setValue(mask);
    else
        put(key, new _Mask(mask));
}

zelOStream& zelTraceRegistry::getStream(const zelObject* /*object*/) {
    // The acquire pairs with the release stores, so a thread that sees a new stream pointer also
    // sees the stream fully built.
    return *m_stream.load(std::memory_order_acquire);
}

void zelTraceRegistry::setSourceFile(const char* path) {
    zelMutexGuard guard(m_lock);
    // Only the pointer is kept: the string must stay valid for as long as later reports may print
    // it.
    m_sourceFile = path;
}

void zelTraceRegistry::setSourceLine(zelUInt32 line) {
    zelMutexGuard guard(m_lock);
    m_sourceLine = line;
}

namespace {
// Despite the wording, an error report returns to its caller; nothing here ends the process.
const char errorFirst[] = "\nARGHHHH we have an ERROR in object ";
const char errorSecond[] = ", exiting...";
const char warningFirst[] = "\nWe only have a WARNING in object ";
const char warningSecond[] = " but check anyway.";
} // namespace

// The callers hold the lock, so path and line cannot change while the header is built. The stream
// is returned for the caller to append its own message.
zelOStream& zelTraceRegistry::report(const char* first, const char* second, const char* path,
                                     zelUInt32 line) {
    // One write, so that a report from another thread cannot split the header.
    std::string header(first);
    header += second;
    header += "\nIn file: ";
    header += path ? path : "NULL";
    header += " at line: ";
    header += std::to_string(line);
    header += '\n';
    return getStream(nullptr).print(header.c_str());
}

zelOStream& zelTraceRegistry::error(const zelObject* /*object*/) {
    zelMutexGuard guard(m_lock);
    // Uses the location recorded last, either by the setters or by an earlier report that brought
    // its own.
    return report(errorFirst, errorSecond, m_sourceFile, m_sourceLine);
}

zelOStream& zelTraceRegistry::warning(const zelObject* /*object*/) {
    zelMutexGuard guard(m_lock);
    return report(warningFirst, warningSecond, m_sourceFile, m_sourceLine);
}

zelOStream& zelTraceRegistry::error(const zelObject* object, const char* path, zelUInt32 line) {
    // Held across the nested call, so another thread cannot replace the location between storing
    // and printing it. The location stays recorded afterwards.
    zelMutexGuard guard(m_lock);
    m_sourceFile = path;
    m_sourceLine = line;
    return error(object);
}

zelOStream& zelTraceRegistry::warning(const zelObject* object, const char* path, zelUInt32 line) {
    zelMutexGuard guard(m_lock);
    m_sourceFile = path;
    m_sourceLine = line;
    return warning(object);
}

void zelTraceRegistry::selectFile(const char* name) {
    // The name "trace" opens trace.txt, and mode "w" empties a file left from before.
    const std::string path = std::string(name) + ".txt";
    std::FILE* const file = std::fopen(path.c_str(), "w");
    // A target that cannot be opened still replaces the old one: tracing goes nowhere.
    m_files.push_back(std::make_unique<zelOStream>(file, true));
    // Earlier file streams stay in m_files, since another thread may still be writing through a
    // reference from getStream.
    m_stream.store(m_files.back().get(), std::memory_order_release);
}

void zelTraceRegistry::applyEntry(const char* key, const char* value) {
    // This key is reserved for the output target; any other key is taken as a class name, and a
    // value other than All or Detail leaves its mask as it was.
    if (std::strcmp(key, "outFile") == 0) {
        zelMutexGuard guard(m_lock);
        if (std::strcmp(value, "stdout") == 0)
            m_stream.store(m_standardOutput.get(), std::memory_order_release);
        else if (std::strcmp(value, "stderr") == 0)
            m_stream.store(m_standardError.get(), std::memory_order_release);
        else
            selectFile(value);
        return;
    }
    if (std::strcmp(value, "All") == 0)
        setMask(key, zel::trace::all);
    else if (std::strcmp(value, "Detail") == 0)
        setMask(key, zel::trace::detail);
}

void zelTraceRegistry::readConfiguration(const char* path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "r"), &std::fclose);
    if (!file) {
        // A missing file switches tracing off as a whole. The notice appears at most once until a
        // reset, and goes to standard output whichever stream is selected.
        m_tracingOn.store(false, std::memory_order_relaxed);
        zelMutexGuard guard(m_lock);
        if (!m_missingReported && m_announceMissing.load()) {
            m_missingReported = true;
            m_standardOutput->print("can't find Zelmar.cfg\n");
        }
        return;
    }
    std::FILE* const in = file.get();
    for (;;) {
        int c = std::getc(in);
        if (c == EOF)
            break;
        // Tested only where an entry may begin, so a comment can also follow a complete pair on
        // its line, while a slash inside a value is kept.
        if (c == '#' || c == '/') {
            while (c != EOF && c != '\n')
                c = std::getc(in);
            continue;
        }
        if (std::isspace(c))
            continue;
        // The character read ahead is the first of the key, so it goes back for fscanf to read.
        std::ungetc(c, in);
        // The words end at white space; longer ones are cut, and their rest
        // starts the next entry.
        char key[32];
        // Room for 11 characters and the terminator: "mylongfilename" is read as "mylongfilen",
        // and "ame" becomes the next key.
        char value[12];
        if (std::fscanf(in, "%31s %11s", key, value) != 2)
            break;
        applyEntry(key, value);
    }
}

void zelTraceRegistry::resetForTesting() {
    zelMutexGuard guard(m_lock);
    EnumeratorValue masks(*this);
    while (masks.hasMoreElements())
        delete masks.nextElement();
    clear();
    m_tracingOn.store(true, std::memory_order_relaxed);
    m_missingReported = false;
    m_announceMissing.store(true);
    m_sourceFile = nullptr;
    m_sourceLine = 0;
    // The current stream must leave the file streams before they are destroyed on the next line,
    // or it would dangle.
    m_stream.store(m_standardOutput.get(), std::memory_order_release);
    m_files.clear();
}

void zelTraceRegistry::redirectForTesting(std::FILE* standardOutput, std::FILE* standardError) {
    zelMutexGuard guard(m_lock);
    auto out = std::make_unique<zelOStream>(standardOutput, false);
    auto err = std::make_unique<zelOStream>(standardError, false);
    // Compared with the old standard streams while they still exist; the moves below destroy them.
    // A selected file stays selected, and with no stream yet the new standard output is chosen.
    zelOStream* const current = m_stream.load(std::memory_order_relaxed);
    if (!current || current == m_standardOutput.get())
        m_stream.store(out.get(), std::memory_order_release);
    else if (current == m_standardError.get())
        m_stream.store(err.get(), std::memory_order_release);
    m_standardOutput = std::move(out);
    m_standardError = std::move(err);
}

zelTraceRegistry* getTraceRegistry() {
    // Built on the first call, which C++ makes safe when several threads arrive together.
    static zelTraceRegistry registry;
    return &registry;
}

bool isTraceOn(const zelObject* object, zelUInt32 flags) {
    // Unmasked output passes even with tracing off or without an object; other flags need both,
    // plus a bit shared with the object's mask.
    if (flags & zel::trace::unmasked)
        return true;
    return object && getTraceRegistry()->isTracingOn() && (object->getTraceMask() & flags) != 0;
}

void readLogConfiguration() {
    // The path is relative, so the file is looked for in the process's current working directory.
    getTraceRegistry()->readConfiguration("./Zelmar.cfg");
}
