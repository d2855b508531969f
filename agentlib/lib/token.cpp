// A small tokenizer over a text buffer, and a file-size helper.
#include <cctype>
#include <cstring>
#include <sys/stat.h>

#include "zrvagent/agentlog.h"
#include "zrvagent/mib_lookup.h"

extern "C" {
// Splits the text between two shared pointers into tokens, one per call. The caller points bptr at
// the first character and eptr one past the last; get_token skips blanks and comments, chooses a
// helper by the first character, moves bptr past what was used and leaves the token's characters
// in text. This state is global, so one buffer is scanned at a time and text must be read before
// the next call.
char *bptr = nullptr;
char *eptr = nullptr;
char text[80];
}

namespace {

// Copies the characters from start while keep() holds (at most 79 kept; the rest is skipped).
template <typename Pred> void collect(Pred keep) {
  size_t n = 0;
  while (bptr < eptr && keep(static_cast<unsigned char>(*bptr))) {
    // A full buffer stops the storing but not the scan: a 100-character name keeps 79 characters,
    // yet bptr passes all 100, so its tail is not taken for another token.
    if (n < sizeof text - 1)
      text[n++] = *bptr;
    ++bptr;
  }
  text[n] = '\0';
}

void build_string() {
  ++bptr; // opening quote
  collect([](unsigned char c) { return c != '"'; });
  // An unclosed string ends at eptr, where there is no quote to step over.
  if (bptr < eptr)
    ++bptr; // closing quote
}

void build_id() {
  // A digit ends the name: "eth0" gives TOK_ID "eth", then TOK_NUMBER "0".
  collect([](unsigned char c) { return std::isalpha(c) || c == '_'; });
}

void build_num() {
  collect([](unsigned char c) { return std::isdigit(c) != 0; });
}

// Skips a comment whose "/*" is at bptr, up to and including "*/".
void skip_comment() {
  bptr += 2;
  while (bptr + 1 < eptr) {
    if (bptr[0] == '*' && bptr[1] == '/') {
      bptr += 2;
      return;
    }
    ++bptr;
  }
  bptr = eptr;
  agentlog_fprintf(stderr, "unmatched comment \n");
}

int single(char c) {
  switch (c) {
  case '/': return TOK_SLASH;
  case '#': return TOK_HASH;
  case '-': return TOK_MINUS;
  case ',': return TOK_COMMA;
  case ';': return TOK_SEMI;
  case '\'': return TOK_QUOTE;
  case '.': return TOK_DOT;
  case '=': return TOK_EQUAL;
  case ':': return TOK_COLON;
  case '\n': return TOK_NEWLINE;
  default: return 0;
  }
}

} // namespace

extern "C" {

int get_token(void) {
  while (bptr && bptr < eptr) {
    char c = *bptr;
    if (c == ' ' || c == '\t') {
      ++bptr;
      continue;
    }
    text[0] = '\0';
    if (c == '/' && bptr + 1 < eptr && bptr[1] == '*') {
      skip_comment();
      continue;
    }
    if (c == '"') {
      build_string();
      return TOK_STRING;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      build_id();
      return TOK_ID;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      build_num();
      return TOK_NUMBER;
    }
    if (int tok = single(c)) {
      text[0] = c;
      text[1] = '\0';
      ++bptr;
      return tok;
    }
    agentlog_fprintf(stderr, "char unknown: %c\n", c);
    ++bptr;
  }
  return TOK_END;
}

int fsize(const char *path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) {
    agentlog_fprintf(stderr, "fsize: can't find %s\n", path ? path : "");
    return -1;
  }
  return static_cast<int>(st.st_size);
}

} // extern "C"
