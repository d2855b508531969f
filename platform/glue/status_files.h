// Read-only status files that show a driver core's texts, as a kernel's /proc files do.
//
// Each file holds the text its producer gave at the last refresh. The host refreshes them whenever
// the core has finished a round of work (the glue's idle hook: the core's request loop waits for
// its next event), so a reader sees the state the core has reached. A file is replaced whole
// (written aside and renamed), so a reader never sees a text half written. A text that did not
// change since the last refresh is not written again.
#ifndef ZRV_GLUE_STATUS_FILES_H
#define ZRV_GLUE_STATUS_FILES_H

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zrv::glue {

class StatusFiles {
public:
  using Producer = std::function<std::string()>;

  // Adds the file at `path` (its directory must exist) and writes its text. False when it cannot
  // be written.
  bool add(const std::string &path, Producer producer);
  // Writes every file whose text changed. False when one could not be written.
  bool refresh();
  // Removes the files.
  void remove();

private:
  struct File {
    std::string path;
    Producer producer;
    std::string text;
    bool written = false;
  };
  static bool write(File &f, const std::string &text);
  std::mutex mutex_;
  std::vector<File> files_;
};

} // namespace zrv::glue

#endif
