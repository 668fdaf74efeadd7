// The whole contents of a registry file, read the way SQLite guarantees to be consistent: in one
// statement on a connection of the test's own, so that it shows one committed state even while
// another process writes.
#pragma once

#include <string>
#include <vector>

namespace comregtest {

// One line per key (its full path) and one per value (path, name, type, data), sorted. A hot
// journal left by a killed writer is rolled back first, as by any reader.
std::vector<std::string> Snapshot(const std::string& registryFile);

// The lines only one side has, for a failure message.
std::string Difference(const std::vector<std::string>& expected,
                       const std::vector<std::string>& actual);

// SQLite's own check of the file's structure: "ok" or what is wrong.
std::string IntegrityCheck(const std::string& registryFile);

} // namespace comregtest
