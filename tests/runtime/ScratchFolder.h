#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace runtimetest {

// A folder of its own under /tmp for one test, removed with everything in it at the end.
class scratchFolder {
public:
    explicit scratchFolder(const char* prefix = "kemro-runtime") {
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        if (mkdtemp(&pattern[0]) != nullptr)
            m_path = pattern;
    }
    ~scratchFolder() {
        if (!m_path.empty())
            (void)std::system(("rm -rf '" + m_path + "'").c_str());
    }
    scratchFolder(const scratchFolder&) = delete;
    scratchFolder& operator=(const scratchFolder&) = delete;

    // Writes a file of these bytes in the folder; its path.
    std::string file(const char* name, const std::string& bytes) const {
        const std::string path = m_path + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace runtimetest
