// Times the one-pass form decoder against a naive decoder that replaces each escape in place, one
// table pair after another (each replacement moves the rest of the body), on bodies of 1 KB to
// 1 MB shaped like the tool's posted forms. Prints one line per size and the 1 MB ratio last.
#include "services/form_decoding.h"
#include "services/request.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

namespace {

std::string naiveDecode(std::string text) {
  const std::pair<const char *, const char *> table[] = {
      {"%5C", "\\"}, {"+", " "},   {"%3A", ":"}, {"%21", "!"}, {"%23", "#"}, {"%28", "("},
      {"%29", ")"},  {"%2B", "+"}, {"%2C", ","}, {"%2F", "/"}, {"%40", "@"}};
  for (const auto &[from, to] : table) {
    const std::string f(from), t(to);
    for (std::size_t p = text.find(f); p != std::string::npos; p = text.find(f, p + t.size()))
      text.replace(p, f.size(), t);
  }
  return text;
}

// A body of form fields: names, focus texts, box names with blanks and escapes.
std::string makeBody(std::size_t size) {
  static const char *fields[] = {"FOCUS=CTR0001-ARY0000-LD0003-", "BOXNAME=My+Box%2B1%2C+rack%3A4",
                                 "CONN_NAME=host%40site%2Fa%28b%29", "RAID=RAID5", "LDRIVE_SIZE=1024",
                                 "TAG=1065000000_3", "HBA_WW_IDS=500508B2%23+500508B3%21"};
  std::string body;
  for (std::size_t i = 0; body.size() < size; ++i) {
    if (!body.empty())
      body += '&';
    body += fields[i % std::size(fields)];
  }
  body.resize(size);
  return body;
}

template <class F> double secondsPerRun(F run, double budget) {
  using clock = std::chrono::steady_clock;
  int runs = 0;
  const auto start = clock::now();
  double elapsed = 0;
  do {
    run();
    ++runs;
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  } while (elapsed < budget);
  return elapsed / runs;
}

} // namespace

int main() {
  double ratio = 0;
  std::printf("%-8s %14s %14s %10s\n", "body", "one-pass s", "naive s", "ratio");
  for (std::size_t size : {1024u, 4096u, 16384u, 65536u, 262144u, 1048576u}) {
    const std::string body = makeBody(size);
    if (Glue::decodeFormData(body) != naiveDecode(body)) {
      std::printf("decoders disagree at %zu bytes\n", size);
      return 1;
    }
    std::size_t sink = 0;
    const double ours = secondsPerRun([&] { sink += Glue::decodeFormData(body).size(); }, 0.3);
    const double naive = secondsPerRun([&] { sink += naiveDecode(body).size(); }, 0.3);
    ratio = naive / ours;
    std::printf("%-8zu %14.7f %14.7f %10.1f%s\n", size, ours, naive, ratio, sink ? "" : " ");
  }
  // The whole request path on the largest body, for scale.
  const std::string body = makeBody(1048576);
  const double request = secondsPerRun([&] { Glue::HTMLRequest r("ID=abcdefghUSER", "/ZAK-QV/PAGE.HTM", body); }, 0.3);
  std::printf("HTMLRequest of a 1 MB body: %.4f s\n", request);
  std::printf("ratio naive/one-pass at 1 MB: %.1f\n", ratio);
  return 0;
}
