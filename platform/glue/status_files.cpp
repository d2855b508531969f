/*
 * Each file passes through one write path that compares, writes aside and renames, and a single
 * mutex covers the list and the producers' calls, so a producer must not call back into the same
 * StatusFiles.
 */
#include "status_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace zrv::glue {

bool StatusFiles::write(File &f, const std::string &text) {
  // Without `written`, an empty first text would equal the initial empty `text` and the file would
  // not be created.
  if (f.written && text == f.text) return true;
  std::string aside = f.path + ".new";
  int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0444);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(aside.c_str(), f.path.c_str()) != 0) {
    ::unlink(aside.c_str());
    return false;
  }
  f.text = text;
  f.written = true;
  return true;
}

bool StatusFiles::add(const std::string &path, Producer producer) {
  std::lock_guard<std::mutex> lock(mutex_);
  File f{path, std::move(producer), {}, false};
  bool ok = write(f, f.producer());
  // Kept even when the first write failed, so the next refresh tries again.
  files_.push_back(std::move(f));
  return ok;
}

bool StatusFiles::refresh() {
  std::lock_guard<std::mutex> lock(mutex_);
  bool ok = true;
  for (auto &f : files_) ok = write(f, f.producer()) && ok;
  return ok;
}

void StatusFiles::remove() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto &f : files_) ::unlink(f.path.c_str());
  files_.clear();
}

} // namespace zrv::glue
