/*
 * Turns the body of a form post into changes on the agent. The constructor fills mPairs through
 * ParseNameValuePairs, and Process then picks a single action by which request name is present.
 * Single and table sets go through the page's tags, while disk thresholds go through a
 * DiskSpaceThreshold object whose access is narrowed first. These three invalidate all tag data
 * once they have tried their changes, so that values read before the post are not shown as
 * current.
 */
#include "form_data.h"

#include "data_group.h"
#include "mgmt_data.h"
#include "tags.h"
#include "threshold.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>

namespace {

const char *const CACHE_REQUEST = "CACHE";
const char *const SET_REQUEST = "SNMPSET";
const char *const TABLE_REQUEST = "TABLESET";
const char *const DISK_THRESHOLD = "DISKSPACE";
const char *const VAR_INDEX = "INDEX";
const char *const VAR_WARNING = "WARNING";
const char *const VAR_WARNING_RESET = "WARNING_RESET";
const char *const VAR_CRITICAL = "CRITICAL";
const char *const VAR_CRITICAL_RESET = "CRITICAL_RESET";
const char *const VAR_INTERVAL = "INTERVAL";
const char *const VAR_STATUS = "STATUS";

// The security code's letter of one number: the number combined with a fixed byte of its own and
// folded into "A"-"Z" (0-25) or "a"-"z" (26-51). The threshold form's script computes the same.
char codeLetter(unsigned long number, unsigned key) {
  // With key 0x5A, the number 90 gives 0 and so 'A'; 99 gives 57, which modulo 52 is 5 and so 'F'.
  const unsigned long v = (number ^ key) % 52;
  return static_cast<char>(v < 26 ? 'A' + v : 'a' + (v - 26));
}

// A character that is not a hex digit counts as 0 and is not reported.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// Empty pieces are kept, so positions stay aligned: "1,,2" gives three pieces, and an empty text
// gives one empty piece.
std::vector<std::string> split(const std::string &text) {
  std::vector<std::string> out;
  for (size_t from = 0;;) {
    size_t comma = text.find(',', from);
    out.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) return out;
    from = comma + 1;
  }
}

} // namespace

// Names and values are cut apart before decoding, so an encoded '&' or '=' inside a value is not
// taken for a separator. Only the first '=' divides a pair: "a=b=c" gives the name "a" and the
// value "b=c".
void FormData::ParseNameValuePairs(const std::string &body) {
  size_t p = 0;
  while (p < body.size()) {
    size_t eq = body.find('=', p);
    if (eq == std::string::npos) break;
    std::string name = body.substr(p, eq - p);
    size_t amp = body.find('&', eq + 1);
    std::string value = body.substr(eq + 1, amp == std::string::npos ? std::string::npos : amp - eq - 1);
    p = amp == std::string::npos ? body.size() : amp + 1;
    // Fields posted empty are dropped here, so the actions see them as absent.
    if (name.empty() || value.empty()) continue;
    Decode(name);
    Decode(value);
    // emplace does not overwrite: with "A=1&A=2" the value stays "1".
    mPairs.emplace(name, value);
  }
}

// Decodes form encoding in place, for example "%41+b" to "A b". Trimming comes last, so encoded
// white space at either end is removed too.
void FormData::Decode(std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      std::string digits = text.substr(i + 1, 2);
      out += static_cast<char>(HexToAscii(digits));
      // Skips only the digits that were there, since a '%' near the end of the text may have one
      // or none behind it.
      i += digits.size();
    } else {
      out += text[i];
    }
  }
  text = out;
  Strip(text);
}

void FormData::Strip(std::string &text) {
  size_t first = 0, last = text.size();
  while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
  if (first == last) return; // white space only stays as it is
  text = text.substr(first, last - first);
}

// The first digit is always the high one, so a lone "4" gives 64, just as "40" does.
int FormData::HexToAscii(const std::string &two) {
  int v = two.empty() ? 0 : hexDigit(two[0]) * 16;
  if (two.size() > 1) v += hexDigit(two[1]);
  return v % 256;
}

// Converts text made up entirely of four-character groups such as "0x410x42" into its bytes, here
// "AB". One group of another form leaves the whole text unchanged, because the text is replaced
// only after the loop has finished.
void FormData::OctetString(std::string &text) {
  if (text.empty() || text == "0" || text.size() % 4 != 0) return;
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 4) {
    if (text[i] != '0' || (text[i + 1] != 'x' && text[i + 1] != 'X') ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 3])))
      return;
    bytes += static_cast<char>(HexToAscii(text.substr(i + 2, 2)));
  }
  // A leading zero byte makes the result empty, so a post can clear a value with "0x00", which an
  // empty field could not do.
  text = !bytes.empty() && bytes[0] == '\0' ? std::string() : bytes;
}

// atol returns 0 both for zero and for text without a number, so a 0 is kept only if the piece
// contains the digit '0'. "5,x,0" gives 5 and 0; a dropped piece leaves no gap, and later numbers
// move up.
void FormData::GetLongList(const std::string &text, std::vector<long> &out) {
  for (const std::string &piece : split(text)) {
    long v = std::atol(piece.c_str());
    if (v != 0 || piece.find('0') != std::string::npos) out.push_back(v);
  }
}

void FormData::GetUintList(const std::string &text, std::vector<unsigned long> &out) {
  for (const std::string &piece : split(text)) {
    long v = std::atol(piece.c_str());
    if (v != 0 || piece.find('0') != std::string::npos) out.push_back(static_cast<unsigned long>(v));
  }
}

// Unlike the number lists this keeps empty pieces, so that TableSets can match values to rows by
// position.
void FormData::GetStringList(const std::string &text, std::vector<std::string> &out) {
  for (std::string piece : split(text)) {
    OctetString(piece);
    out.push_back(piece);
  }
}

// The first request name present wins and the others are ignored, so one post performs one kind of
// change. Threshold posts are accepted only for the local agent; a post with no known request
// returns false.
bool FormData::Process(bool remote, SNMPSession *session, const std::string &extra) {
  if (mPairs.count(CACHE_REQUEST)) return SetCaching(mPairs[CACHE_REQUEST]);
  if (mPairs.count(SET_REQUEST)) return SnmpSets(extra);
  if (mPairs.count(TABLE_REQUEST)) return TableSets(extra);
  if (mPairs.count(DISK_THRESHOLD) && !remote) return DiskSpaceThresholds(session);
  return false;
}

bool FormData::SetCaching(const std::string &value) {
  // The cache serves every user's pages: switching it takes the right to write every data group, as
  // the SNMP sets of a group take that group's (the levels UserAuthorized left for this request).
  if (DataGroup::First() == nullptr) return false;
  for (DataGroup *g = DataGroup::First(); g != nullptr; g = DataGroup::Next(g->Name()))
    if (!g->Write()) return false;
  // The word is matched without regard to case. Any other value changes nothing and returns false.
  if (strcasecmp(value.c_str(), "ON") == 0 || value == "1") {
    MgmtDataAbstract::CacheData(true);
    return true;
  }
  if (strcasecmp(value.c_str(), "OFF") == 0 || value == "0") {
    MgmtDataAbstract::CacheData(false);
    ZorvanTagAbstract::InvalidateAllData();
    return true;
  }
  return false;
}

bool FormData::SnmpSets(const std::string &extra) {
  bool ok = true;
  // The pair is copied, not referenced, because OctetString rewrites the value and mPairs must
  // keep what was posted.
  for (auto [name, value] : mPairs) {
    // Names that are not tags are skipped without counting as failures; the request name itself is
    // in mPairs as well.
    if (!ZorvanTagAbstract::TagExists(name)) continue;
    OctetString(value);
    // The empty second argument stands where TableSets passes a row index. A failed set does not
    // stop the remaining ones.
    if (!ZorvanTagAbstract::Tag(name)->SetValue(value, "", extra)) ok = false;
  }
  ZorvanTagAbstract::InvalidateAllData();
  return ok;
}

// Sets one column per tag name across the rows listed in INDEX: with INDEX "1,2" and a value of
// "5,6", row 1 gets 5 and row 2 gets 6.
bool FormData::TableSets(const std::string &extra) {
  auto index = mPairs.find(VAR_INDEX);
  if (index == mPairs.end()) return false;
  std::vector<std::string> rows;
  GetStringList(index->second, rows);
  bool ok = true;
  for (const auto &[name, value] : mPairs) {
    if (!ZorvanTagAbstract::TagExists(name)) continue;
    std::vector<std::string> values;
    GetStringList(value, values);
    // Without one value per row the pairing would be unclear, so the whole column is skipped and
    // the result becomes false; other columns are still set.
    if (values.size() != rows.size()) {
      ok = false;
      continue;
    }
    for (size_t i = 0; i < rows.size(); ++i)
      if (!ZorvanTagAbstract::Tag(name)->SetValue(values[i], rows[i], extra)) ok = false;
  }
  ZorvanTagAbstract::InvalidateAllData();
  return ok;
}

bool FormData::DiskSpaceThresholds(SNMPSession *session) {
  auto index = mPairs.find(VAR_INDEX);
  if (index == mPairs.end()) return false;
  std::vector<long> rows;
  GetLongList(index->second, rows);
  // A field that was not posted gives an empty list, which the code below uses to tell a removal
  // from a change.
  auto list = [&](const char *key) {
    std::vector<unsigned long> out;
    if (auto at = mPairs.find(key); at != mPairs.end()) GetUintList(at->second, out);
    return out;
  };
  const std::vector<unsigned long> critical = list(VAR_CRITICAL), warning = list(VAR_WARNING),
                                   interval = list(VAR_INTERVAL), criticalReset = list(VAR_CRITICAL_RESET),
                                   warningReset = list(VAR_WARNING_RESET);
  DiskSpaceThreshold thresholds(session);
  // Changes need both the write right (the alarm-status tag's data group, as the threshold object
  // found it) and the page's security code for the posted numbers.
  bool code = false;
  auto status = mPairs.find(VAR_STATUS);
  // The code covers the numbers of a single row, so a post with several rows leaves it false. A
  // removal has no numbers to check and uses 99 in all four places.
  if (status != mPairs.end() && rows.size() == 1) {
    const bool removal = critical.empty() && warning.empty() && criticalReset.empty() && warningReset.empty();
    if (removal)
      code = IsValidSecurityCode(status->second, 99, 99, 99, 99);
    else if (critical.size() == 1 && warning.size() == 1 && criticalReset.size() == 1 && warningReset.size() == 1)
      code = IsValidSecurityCode(status->second, critical[0], warning[0], criticalReset[0], warningReset[0]);
  }
  // This can only take access away: the right found by the threshold object is kept if the code
  // matched and lost otherwise.
  thresholds.Access(thresholds.Access() && code);
  bool ok = true;
  for (size_t i = 0; i < rows.size(); ++i) {
    bool done = true;
    if (critical.empty() && warning.empty()) {
      done = thresholds.Remove(rows[i]);
    } else if (i < critical.size() && i < warning.size()) {
      // Reset values and the interval may be missing for a row and are then sent as 0.
      auto at = [i](const std::vector<unsigned long> &l) { return i < l.size() ? static_cast<uint32_t>(l[i]) : 0u; };
      // Set takes the warning number before the critical one, the reverse of SecurityCode, and
      // both are plain integers, so the compiler would not notice a swap.
      done = thresholds.Set(rows[i], static_cast<uint32_t>(warning[i]), static_cast<uint32_t>(critical[i]),
                            at(warningReset), at(criticalReset), at(interval));
    }
    if (!done) ok = false;
  }
  ZorvanTagAbstract::InvalidateAllData();
  return ok;
}

std::string FormData::SecurityCode(unsigned long critical, unsigned long warning, unsigned long criticalReset,
                                   unsigned long warningReset) {
  // Each position has its own key, so the order of the numbers matters: 99 gives 'F' in the first
  // place and 'C' in the fourth.
  return {codeLetter(critical, 0x5A), codeLetter(warning, 0x3C), codeLetter(criticalReset, 0xA7),
          codeLetter(warningReset, 0x61)};
}

bool FormData::IsValidSecurityCode(const std::string &code, unsigned long critical, unsigned long warning,
                                   unsigned long criticalReset, unsigned long warningReset) {
  return code == SecurityCode(critical, warning, criticalReset, warningReset);
}
