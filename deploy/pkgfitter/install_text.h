// Texts of the package installer: the install command with its force option, the wrapped
// component name, and one tick of the activity indicator.
#ifndef ZRV_DEPLOY_PKGFITTER_INSTALL_TEXT_H
#define ZRV_DEPLOY_PKGFITTER_INSTALL_TEXT_H

#include <cstddef>
#include <string>
#include <vector>

namespace zrv::deploy::pkgfitter {

// The command's words, with "--force" placed right after the first word holding a "-" when
// `force` is set and the command does not already hold "--force".
std::vector<std::string> installWords(const std::string &command, bool force);

// The component name for the installing message on a text console: names whose length + 16 is
// above 70 get their last blank within the first half turned into a line break; cut after 160.
std::string wrapComponentName(const std::string &name);

// One indicator tick for `counter` into `out` (no allocation: called from a signal handler).
// Returns the number of bytes written.
size_t formatTick(unsigned counter, char *out, size_t size);

}  // namespace zrv::deploy::pkgfitter

#endif
