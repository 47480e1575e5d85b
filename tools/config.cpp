// `kemrotool config`: loads a configuration file into a parameter tree, reports the lines it
// could not read, and prints the tree as the player would save it.

#include "config/marshaller.h"
#include "tools/kemrotool.h"

#include <cstdio>
#include <iostream>

namespace {

int runConfig(int argc, char** argv) {
    if (argc != 2)
        return failWith("usage: kemrotool config FILE");
    zel::config::iosFstreamMarshaller marshaller;
    zel::config::params tree;
    const bool good = marshaller.load(argv[1], tree);
    std::fputs(marshaller.getErrors().c_str(), stderr);
    if (!good && tree.isEmpty())
        return failWith("cannot read %s", argv[1]);
    marshaller.write(std::cout, tree);
    std::fputs(marshaller.getErrors().c_str(), stderr);
    return good ? 0 : 1;
}

const kemroCommandRegistrar
    registrar({"config", "FILE", "check a configuration file and print it as saved", runConfig});

} // namespace
