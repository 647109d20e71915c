// The record table's walk in the writing direction.
#include "message_encoder.h"

#include <cstring>

#include "records.h"

namespace tvmsg::tool {
namespace {

class TableWriter {
 public:
  explicit TableWriter(std::vector<uint8_t>& out) : out_(out) {}

  bool Write(const RecordLayout& record, const Value& fields, const std::string& path) {
    if (fields.kind() != Value::Kind::kObject) return Fail(path + " is not an object");
    for (size_t i = 0; i < record.fieldCount; ++i) {
      const FieldLayout& f = record.fields[i];
      const std::string name = path + f.name;
      if (f.kind == FieldKind::kOptional) continue;  // the fields after it are written as given
      const Value* v = fields.Find(f.name);
      if (v == nullptr) return Fail(name + " is missing");
      switch (f.kind) {
        case FieldKind::kU8:
        case FieldKind::kCount8:
          if (!Integer(*v, 1, name)) return false;
          break;
        case FieldKind::kU16:
        case FieldKind::kCount16:
          if (!Integer(*v, 2, name)) return false;
          break;
        case FieldKind::kU32:
          if (!Integer(*v, 4, name)) return false;
          break;
        case FieldKind::kF32: {
          if (v->kind() != Value::Kind::kFloat && v->kind() != Value::Kind::kInt)
            return Fail(name + " is not a number");
          const float real = static_cast<float>(
              v->kind() == Value::Kind::kFloat ? v->real() : static_cast<double>(v->integer()));
          uint32_t bits;
          std::memcpy(&bits, &real, 4);
          for (int k = 0; k < 4; ++k) out_.push_back(static_cast<uint8_t>(bits >> (8 * k)));
          break;
        }
        case FieldKind::kBytes:
        case FieldKind::kText:
        case FieldKind::kFixed: {
          std::vector<uint8_t> bytes;
          if (v->kind() != Value::Kind::kText || !Hex(v->text(), bytes))
            return Fail(name + " is not a hexadecimal text");
          const size_t want = f.kind == FieldKind::kFixed ? f.size : count_;
          if (bytes.size() != want)
            return Fail(name + " holds " + std::to_string(bytes.size()) + " bytes, its " +
                        (f.kind == FieldKind::kFixed ? "size is " : "count gives ") +
                        std::to_string(want));
          out_.insert(out_.end(), bytes.begin(), bytes.end());
          break;
        }
        case FieldKind::kRecord:
          if (!Write(*f.sub, *v, name + ".")) return false;
          break;
        case FieldKind::kItems:
        case FieldKind::kBlocks: {
          if (v->kind() != Value::Kind::kArray) return Fail(name + " is not an array");
          if (v->items().size() != count_)
            return Fail(name + " holds " + std::to_string(v->items().size()) +
                        " items, its count gives " + std::to_string(count_));
          // A block's first field is its length, written as given like every other field.
          for (size_t k = 0; k < v->items().size(); ++k)
            if (!Write(*f.sub, v->items()[k], name + "[" + std::to_string(k) + "].")) return false;
          break;
        }
        case FieldKind::kOptional:
          break;
      }
    }
    return true;
  }

  const std::string& Error() const { return error_; }

 private:
  bool Fail(const std::string& what) {
    if (error_.empty()) error_ = what;
    return false;
  }

  bool Integer(const Value& v, size_t width, const std::string& name) {
    if (v.kind() != Value::Kind::kInt) return Fail(name + " is not an integer");
    const int64_t n = v.integer();
    const int64_t top = width == 4 ? 0xFFFFFFFFll : width == 2 ? 0xFFFF : 0xFF;
    if (n < 0 || n > top) return Fail(name + " is " + std::to_string(n) + ", outside its width");
    for (size_t k = 0; k < width; ++k) out_.push_back(static_cast<uint8_t>(n >> (8 * k)));
    count_ = static_cast<size_t>(n);
    return true;
  }

  static bool Hex(const std::string& text, std::vector<uint8_t>& out) {
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
      int v = 0;
      for (size_t k = 0; k < 2; ++k) {
        const char c = text[i + k];
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) return false;
        v = v << 4 | d;
      }
      out.push_back(static_cast<uint8_t>(v));
    }
    return true;
  }

  std::vector<uint8_t>& out_;
  size_t count_ = 0;
  std::string error_;
};

int64_t Member(const Value& m, const char* name, int64_t fallback, bool& present) {
  const Value* v = m.Find(name);
  present = v != nullptr && v->kind() == Value::Kind::kInt;
  return present ? v->integer() : fallback;
}

}  // namespace

bool EncodeMessage(const Value& message, std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  if (message.kind() != Value::Kind::kObject) {
    error = "the message is not a JSON object";
    return false;
  }
  bool present;
  const int64_t type = Member(message, "type", -1, present);
  if (!present || type < 0 || type > 0xFFFF) {
    error = "type is missing or not 0..65535";
    return false;
  }
  const MessageKind* kind = FindMessageKind(static_cast<uint16_t>(type));
  if (kind == nullptr) {
    error = "type " + std::to_string(type) + " is no type code the library builds or decodes";
    return false;
  }
  const int64_t tag = Member(message, "tag", 0x43, present);
  const int64_t extension = Member(message, "extension", 0xFF, present);
  const int64_t flags = Member(message, "flags", 0, present);
  if (tag < 0 || tag > 255 || extension < 0 || extension > 255 || flags < 0 || flags > 255) {
    error = "tag, extension and flags are bytes";
    return false;
  }
  out = {0,
         0,
         static_cast<uint8_t>(tag),
         static_cast<uint8_t>(type),
         static_cast<uint8_t>(type >> 8),
         static_cast<uint8_t>(extension)};
  if (extension > 128) out.push_back(static_cast<uint8_t>(flags));
  const Value* fields = message.Find("fields");
  if (fields == nullptr) {
    error = "fields is missing";
    return false;
  }
  TableWriter writer(out);
  if (!writer.Write(*kind->record, *fields, "")) {
    error = writer.Error();
    return false;
  }
  if (out.size() > 0xFFFF) {
    error = "the message is " + std::to_string(out.size()) +
            " bytes, over the 65535 its length "
            "field can give";
    return false;
  }
  out[0] = static_cast<uint8_t>(out.size());
  out[1] = static_cast<uint8_t>(out.size() >> 8);
  return true;
}

}  // namespace tvmsg::tool
