// Reads arbitrary bytes as a configuration file, then writes the tree and reads it back: what
// the writer produced must read without errors into the same paths.
#include "config/marshaller.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zel::config::iosMarshaller marshaller;
    zel::config::params tree;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    marshaller.read(in, tree);

    std::ostringstream out;
    marshaller.write(out, tree);
    zel::config::params again;
    std::istringstream back(out.str());
    if (!marshaller.read(back, again))
        std::abort();
    for (const std::string& path : again.getPaths())
        if (again.getType(path) != tree.getType(path))
            std::abort();
    return 0;
}
