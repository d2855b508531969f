// Test support: runs a script in Debian's nodejs and returns what it printed (standard output and
// standard error), so tests can evaluate the statements pages write in a JavaScript engine.
#ifndef ZRV_ARRAYTOOL_PAGES_TESTING_NODE_RUNNER_H
#define ZRV_ARRAYTOOL_PAGES_TESTING_NODE_RUNNER_H

#include <string>

namespace PagesTesting {

std::string runNode(const std::string &script);

// A JSON string literal of a byte text, as JSON.stringify writes one for the texts tests use.
std::string jsonString(const std::string &text);

} // namespace PagesTesting

#endif
