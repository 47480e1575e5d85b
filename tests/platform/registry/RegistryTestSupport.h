#pragma once

#include "platform/registry/zelRegistry.h"

#include <string>

// The whole test program runs with XDG_CONFIG_HOME, HOME and the current folder set to fresh
// temporary folders (made before the first test), so that the process's store lives there.
struct RegistryTestFolders {
    std::string top;        // holds the three below
    std::string configHome; // XDG_CONFIG_HOME
    std::string home;       // HOME
    std::string work;       // the current folder
};
const RegistryTestFolders& registryTestFolders();

// A fresh folder of its own below top, for stores a test makes.
std::string makeTestFolder(const std::string& name);

// Empties the three roots of the process's store.
void clearProcessStore();

// The dump of a key of the process's store ("" when missing).
std::string dumpOf(const std::string& path);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
