/*
 * Writes MIB data into a page as script source. Emit() has three forms: Access gives the rights as
 * a number, Raw gives the bytes as array elements, and the remaining mode gives the validated
 * text. Structure and table tags generate a constructor function plus the objects made with it,
 * taking the values from their leaves.
 */
#include "data_tags.h"

#include "data_group.h"
#include "exceptions.h"
#include "script_string.h"

namespace {

const char Q = '"';

// Writes one assignment per byte, for example x[0] = 65; for "A". The cast through unsigned char
// keeps bytes above 127 positive, and the second one prints a number instead of a character.
void rawBytes(std::ostream &out, const std::string &prefix, const std::string &value) {
  for (size_t j = 0; j < value.size(); ++j)
    out << prefix << "[" << j << "] = " << static_cast<unsigned>(static_cast<unsigned char>(value[j])) << ";\n";
}

} // namespace

// Takes the rights from the group, where a leaf asks its data source: read and write together give
// 3, and a tag without a group gives 0.
template <class Leaf> int ZrvCompositeTag<Leaf>::AccessNumber() const {
  return mGroup == nullptr ? 0 : (mGroup->Read() ? 1 : 0) | (mGroup->Write() ? 2 : 0);
}

void ZrvLeafTag::Emit(std::ostream &out, TagType mode) const {
  const std::string s = Value();
  if (mode == Access) {
    out << AccessNumber();
  } else if (mode == Raw) {
    out << Tag() << " = new Array();\n";
    rawBytes(out, Tag(), s);
  } else {
    out << Validate(s);
  }
}

// A column tag needs a table as its data source; with another kind the cast gives null and the
// error is thrown as an ExceptionTrace.
const MgmtDataTableAbstract &ZrvTableLeafTag::Table() const {
  auto *table = dynamic_cast<const MgmtDataTableAbstract *>(mData.get());
  if (table == nullptr) {
    std::bad_cast failed;
    throw ExceptionTrace(failed, IDS_BAD_CAST, __LINE__, "ZrvTableLeafTag");
  }
  return *table;
}

size_t ZrvTableLeafTag::ValueCount() const { return Table().ValueCount(); }
std::string ZrvTableLeafTag::RowIndex(unsigned row) const { return Table().RowIndex(row); }

void ZrvTableLeafTag::Emit(std::ostream &out, TagType mode) const {
  if (mode == Access) {
    out << AccessNumber();
    return;
  }
  // Has to come before ValueCount(), or the rows would be counted on old data.
  Value(""); // fetches the column when its data are stale
  const size_t rows = ValueCount();
  out << "\n" << Tag() << " = new Array();\n";
  for (size_t i = 0; i < rows; ++i) {
    // Values are looked up by row index, not by position; i only numbers the script array.
    const std::string s = Value(RowIndex(static_cast<unsigned>(i)));
    if (mode == Raw) {
      const std::string row = Tag() + "[" + std::to_string(i) + "]";
      out << row << " = new Array();\n";
      rawBytes(out, row, s);
    } else {
      out << Tag() << "[" << i << "] = " << Q << ScriptString(Validate(s)) << Q << ";\n";
    }
  }
}

// For tag T with leaves a and b this writes function cT(a, b) and then T = new cT("1", "2").
// Parameters and arguments both follow the order of mLeaves, which keeps them matched.
void ZrvStructTag::Emit(std::ostream &out, TagType mode) const {
  if (mode == Access) {
    out << AccessNumber();
    return;
  }
  if (mLeaves.empty()) return; // every scalar of the group belongs to an earlier tag
  out << "\nfunction c" << Tag() << "(";
  for (size_t i = 0; i < mLeaves.size(); ++i) out << (i ? ", " : "") << mLeaves[i]->Tag();
  out << ") {\n";
  for (const ZrvLeafTag *l : mLeaves) out << "\tthis." << l->Tag() << " = " << l->Tag() << ";\n";
  out << "   }\n\n" << Tag() << " = new c" << Tag() << "(";
  for (size_t i = 0; i < mLeaves.size(); ++i) out << (i ? ", " : "") << Q << ScriptString(Validate(mLeaves[i]->Value())) << Q;
  out << ");\n";
}

void ZrvTableTag::Emit(std::ostream &out, TagType mode) const {
  if (mode == Access) {
    out << AccessNumber();
    return;
  }
  if (mLeaves.empty()) return; // every column belongs to an earlier tag
  out << "\nfunction c" << Tag() << "(tableRowIndex, ";
  for (size_t i = 0; i < mLeaves.size(); ++i) out << (i ? ", " : "") << mLeaves[i]->Tag();
  out << ") {\n\tthis.tableRowIndex = tableRowIndex;\n";
  for (const ZrvTableLeafTag *c : mLeaves) out << "\tthis." << c->Tag() << " = " << c->Tag() << ";\n";
  out << "   }\n";
  // The first column decides the number of rows and their indexes; the other columns are asked for
  // the same indexes.
  const ZrvTableLeafTag *key = mLeaves[0];
  key->Value("");
  const size_t rows = key->ValueCount();
  out << "\n" << Tag() << " = new Array();\n";
  for (size_t i = 0; i < rows; ++i) {
    const std::string x = key->RowIndex(static_cast<unsigned>(i));
    out << Tag() << "[" << i << "] = new c" << Tag() << "(" << Q << ScriptString(x) << Q;
    // The row index is already written as the first argument, so each value can start with a
    // comma.
    for (const ZrvTableLeafTag *c : mLeaves) out << ", " << Q << ScriptString(Validate(c->Value(x))) << Q;
    out << ");\n";
  }
}

// AccessNumber() is defined here and not in the header, so each leaf type in use needs its
// instantiation in this file.
template class ZrvCompositeTag<ZrvLeafTag>;
template class ZrvCompositeTag<ZrvTableLeafTag>;
