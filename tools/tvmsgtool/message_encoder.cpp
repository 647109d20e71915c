// The record table's walk in the writing direction, and the requests through their builders.
#include "message_encoder.h"

#include <cstring>
#include <deque>

#include "codec/request_builders.h"
#include "records.h"
#include "tvmsg/tvmsg.h"

namespace tvmsg::tool {
namespace {

bool Hex(const std::string& text, std::vector<uint8_t>& out) {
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

  std::vector<uint8_t>& out_;
  size_t count_ = 0;
  std::string error_;
};

// The bytes a record of `layout` takes in tvmsg.h: packed, its fields in wire order, a pointer
// where the wire has counted bytes or items.
size_t RecordSize(const RecordLayout& layout) {
  size_t size = 0;
  for (size_t i = 0; i < layout.fieldCount; ++i) {
    const FieldLayout& f = layout.fields[i];
    switch (f.kind) {
      case FieldKind::kU8:
      case FieldKind::kCount8:
        size += 1;
        break;
      case FieldKind::kU16:
      case FieldKind::kCount16:
        size += 2;
        break;
      case FieldKind::kU32:
      case FieldKind::kF32:
        size += 4;
        break;
      case FieldKind::kBytes:
      case FieldKind::kText:
      case FieldKind::kItems:
      case FieldKind::kBlocks:
        size += sizeof(void*);
        break;
      case FieldKind::kFixed:
        size += f.size;
        break;
      case FieldKind::kRecord:
        size += RecordSize(*f.sub);
        break;
      case FieldKind::kOptional:
        break;
    }
  }
  return size;
}

// The size tvmsg.h gives the sub-records a request holds, 0 for any other.
size_t HostSize(const RecordLayout& layout) {
  static const struct {
    const char* name;
    size_t size;
  } kSizes[] = {{"Item8A", sizeof(Item8A)},
                {"Item8B", sizeof(Item8B)},
                {"Item10", sizeof(Item10)},
                {"Item20", sizeof(Item20)},
                {"MrdsmsEntry", sizeof(MrdsmsEntry)}};
  for (const auto& s : kSizes)
    if (std::strcmp(s.name, layout.name) == 0) return s.size;
  return 0;
}

// Fills a host's request record from fields that TableWriter has accepted. What the builder
// writes itself must be given as it writes it: a sized record's size, an entry's length, the
// entry counts it accepts. The bytes and arrays the record points to are kept here.
class RecordFiller {
 public:
  bool Fill(const RecordLayout& layout, const Value& fields, uint8_t* record,
            const std::string& path) {
    if (layout.fields[0].kind == FieldKind::kU8 &&
        std::strcmp(layout.fields[0].name, "size") == 0) {
      const int64_t size = fields.Find("size")->integer();
      if (size != static_cast<int64_t>(RecordSize(layout)))
        return Fail(path + "size is " + std::to_string(size) + "; the builder writes " +
                    layout.name + "'s own size, " + std::to_string(RecordSize(layout)));
    }
    for (size_t i = 0; i < layout.fieldCount; ++i) {
      const FieldLayout& f = layout.fields[i];
      const std::string name = path + f.name;
      const Value* v = fields.Find(f.name);
      switch (f.kind) {
        case FieldKind::kU8:
        case FieldKind::kCount8: {
          const auto n = static_cast<uint8_t>(v->integer());
          const uint16_t high = f.high == 0 ? 255 : f.high;
          if (f.kind == FieldKind::kCount8 && (n < f.low || n > high))
            return Fail(name + " is " + std::to_string(n) + "; the builder leaves out an entry " +
                        "whose count is outside " + std::to_string(f.low) + ".." +
                        std::to_string(high));
          record = Put(record, n);
          break;
        }
        case FieldKind::kU16:
        case FieldKind::kCount16:
          record = Put(record, static_cast<uint16_t>(v->integer()));
          break;
        case FieldKind::kU32:
          record = Put(record, static_cast<uint32_t>(v->integer()));
          break;
        case FieldKind::kF32:
          record = Put(record, static_cast<float>(v->kind() == Value::Kind::kFloat
                                                      ? v->real()
                                                      : static_cast<double>(v->integer())));
          break;
        case FieldKind::kBytes:
        case FieldKind::kText: {
          std::vector<uint8_t>& bytes = storage_.emplace_back();
          Hex(v->text(), bytes);
          record = Put(record, bytes.empty() ? nullptr : static_cast<const void*>(bytes.data()));
          break;
        }
        case FieldKind::kFixed: {
          std::vector<uint8_t> bytes;
          Hex(v->text(), bytes);
          std::memcpy(record, bytes.data(), f.size);
          record += f.size;
          break;
        }
        case FieldKind::kRecord:
          if (!Sub(*f.sub, *v, record, name + ".")) return false;
          record += RecordSize(*f.sub);
          break;
        case FieldKind::kItems:
        case FieldKind::kBlocks: {
          const size_t stride = RecordSize(*f.sub);
          const std::vector<Value>& items = v->items();
          std::vector<uint8_t>& array = storage_.emplace_back(stride * items.size());
          for (size_t k = 0; k < items.size(); ++k) {
            const std::string item = name + "[" + std::to_string(k) + "].";
            if (!Sub(*f.sub, items[k], array.data() + k * stride, item)) return false;
            if (f.kind == FieldKind::kBlocks && !BlockLength(*f.sub, items[k], item)) return false;
          }
          record = Put(record, array.empty() ? nullptr : static_cast<const void*>(array.data()));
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
    error_ = what;
    return false;
  }

  template <typename T>
  static uint8_t* Put(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
    return at + sizeof value;
  }

  bool Sub(const RecordLayout& layout, const Value& fields, uint8_t* at, const std::string& path) {
    if (HostSize(layout) != RecordSize(layout))
      return Fail(std::string("the record table's ") + layout.name + " is not tvmsg.h's");
    return Fill(layout, fields, at, path);
  }

  // A block's first field is its length, which the builder writes as the entry's content + 2,
  // and it writes no entry whose content passes the block's bound.
  bool BlockLength(const RecordLayout& layout, const Value& fields, const std::string& path) {
    std::vector<uint8_t> wire;
    TableWriter(wire).Write(layout, fields, path);
    const int64_t given = fields.Find(layout.fields[0].name)->integer();
    if (wire.size() - 2 > kMaxMrdsmsEntryContent)
      return Fail(path.substr(0, path.size() - 1) + " holds " + std::to_string(wire.size() - 2) +
                  " content bytes; the builder leaves out an entry over " +
                  std::to_string(kMaxMrdsmsEntryContent));
    if (given != static_cast<int64_t>(wire.size()))
      return Fail(path + layout.fields[0].name + " is " + std::to_string(given) +
                  "; the builder writes the entry's length, " + std::to_string(wire.size()));
    return true;
  }

  std::deque<std::vector<uint8_t>> storage_;
  std::string error_;
};

// Calls a builder on a record filled byte by byte.
template <typename Record, uint16_t (*Build)(const Record&, MessageBuffer&, uint32_t)>
uint16_t Call(const uint8_t* record, MessageBuffer& buffer, uint32_t headerFlag) {
  Record r;
  std::memcpy(&r, record, sizeof r);
  return Build(r, buffer, headerFlag);
}

struct RequestBuilder {
  uint16_t type;
  size_t recordSize;
  uint16_t (*build)(const uint8_t* record, MessageBuffer& buffer, uint32_t headerFlag);
};

constexpr RequestBuilder kBuilders[] = {
    {kMqfburlmsType, sizeof(MqfburlmsRequest), Call<MqfburlmsRequest, BuildMqfburlms>},
    {kMrfbmsType, sizeof(MrfbmsRequest), Call<MrfbmsRequest, BuildMrfbms>},
    {kMrfbms2Type, sizeof(Mrfbms2Request), Call<Mrfbms2Request, BuildMrfbms2>},
    {kMnrmsType, sizeof(MnrmsRequest), Call<MnrmsRequest, BuildMnrms>},
    {kMgbimsType, sizeof(MgbimsRequest), Call<MgbimsRequest, BuildMgbims>},
    {kMrcmsType, sizeof(MrcmsRequest), Call<MrcmsRequest, BuildMrcms>},
    {kMptmsType, sizeof(MptmsRequest), Call<MptmsRequest, BuildMptms>},
    {kMp2prmsType, sizeof(Mp2prmsRequest), Call<Mp2prmsRequest, BuildMp2prms>},
    {kMenmsType, sizeof(MenmsRequest), Call<MenmsRequest, BuildMenms>},
    {kMrdsmsType, sizeof(MrdsmsRequest), Call<MrdsmsRequest, BuildMrdsms>},
    {kMrurlidmsType, sizeof(MrurlidmsRequest), Call<MrurlidmsRequest, BuildMrurlidms>},
    {kMdskamsType, sizeof(MdskamsRequest), Call<MdskamsRequest, BuildMdskams>},
};

// The request `fields` gives, written by its builder into `out`. `table` is what the record table
// writes for the same JSON: the builder's bytes must be those, or the JSON says something the
// builder would not.
bool BuildRequest(const MessageKind& kind, int64_t tag, int64_t extension, int64_t flags,
                  const Value& fields, const std::vector<uint8_t>& table, std::vector<uint8_t>& out,
                  std::string& error) {
  const RequestBuilder* builder = nullptr;
  for (const RequestBuilder& b : kBuilders)
    if (b.type == kind.type) builder = &b;
  if (builder == nullptr || builder->recordSize != RecordSize(*kind.record)) {
    error = std::string("the record table's ") + kind.record->name + " is not tvmsg.h's";
    return false;
  }
  if (tag != 0x43 || extension != 0xFF || (flags != 0 && flags != 0x80)) {
    error = std::string("a request's header is tag 0x43, extension 0xff and flags 0 or 0x80: ") +
            kind.exportName + " writes no other";
    return false;
  }
  const size_t header = 7;
  if (std::strcmp(kind.record->name, "MrcmsRequest") == 0) {
    const int64_t given = fields.Find("field1")->integer();
    const auto size = static_cast<uint8_t>(table.size() - header);
    if (given != size) {
      error = "field1 is " + std::to_string(given) + "; MRCMS writes the body's own size, " +
              std::to_string(size);
      return false;
    }
  }
  RecordFiller filler;
  std::vector<uint8_t> record(builder->recordSize);
  if (!filler.Fill(*kind.record, fields, record.data(), "")) {
    error = filler.Error();
    return false;
  }
  out.assign(kMaxMessageLength, 0);
  MessageBuffer buffer{1, out.data(), out.data(), static_cast<uint32_t>(out.size())};
  const uint16_t length = builder->build(record.data(), buffer, flags == 0x80 ? 1 : 0);
  out.resize(length);
  if (buffer.good != 1 || out != table) {
    error = std::string(kind.exportName) + " writes other bytes than the JSON gives";
    return false;
  }
  return true;
}

int64_t Member(const Value& m, const char* name, int64_t fallback, bool& present) {
  const Value* v = m.Find(name);
  present = v != nullptr && v->kind() == Value::Kind::kInt;
  return present ? v->integer() : fallback;
}

}  // namespace

EncodeStatus EncodeMessage(const Value& message, std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  if (message.kind() != Value::Kind::kObject) {
    error = "the message is not a JSON object";
    return EncodeStatus::kMalformed;
  }
  bool present;
  const int64_t type = Member(message, "type", -1, present);
  if (!present || type < 0 || type > 0xFFFF) {
    error = "type is missing or not 0..65535";
    return EncodeStatus::kMalformed;
  }
  const MessageKind* kind = FindMessageKind(static_cast<uint16_t>(type));
  if (kind == nullptr) {
    error = "type " + std::to_string(type) + " is no type code the library builds or decodes";
    return EncodeStatus::kMalformed;
  }
  const int64_t tag = Member(message, "tag", 0x43, present);
  const int64_t extension = Member(message, "extension", 0xFF, present);
  const int64_t flags = Member(message, "flags", 0, present);
  if (tag < 0 || tag > 255 || extension < 0 || extension > 255 || flags < 0 || flags > 255) {
    error = "tag, extension and flags are bytes";
    return EncodeStatus::kMalformed;
  }
  std::vector<uint8_t> table = {0,
                                0,
                                static_cast<uint8_t>(tag),
                                static_cast<uint8_t>(type),
                                static_cast<uint8_t>(type >> 8),
                                static_cast<uint8_t>(extension)};
  if (extension > 128) table.push_back(static_cast<uint8_t>(flags));
  const Value* fields = message.Find("fields");
  if (fields == nullptr) {
    error = "fields is missing";
    return EncodeStatus::kMalformed;
  }
  TableWriter writer(table);
  if (!writer.Write(*kind->record, *fields, "")) {
    error = writer.Error();
    return EncodeStatus::kMalformed;
  }
  if (table.size() > 0xFFFF) {
    error = "the message is " + std::to_string(table.size()) +
            " bytes, over the 65535 its length "
            "field can give";
    return EncodeStatus::kMalformed;
  }
  table[0] = static_cast<uint8_t>(table.size());
  table[1] = static_cast<uint8_t>(table.size() >> 8);
  if (!kind->request) {
    out = std::move(table);
    return EncodeStatus::kEncoded;
  }
  if (!BuildRequest(*kind, tag, extension, flags, *fields, table, out, error)) {
    out.clear();
    return EncodeStatus::kBuilderCannotSay;
  }
  return EncodeStatus::kEncoded;
}

}  // namespace tvmsg::tool
