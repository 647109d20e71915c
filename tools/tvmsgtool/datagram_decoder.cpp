// The datagram reader: header, the record table's walk, and the library's reply decoders.
#include "datagram_decoder.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/reply_dispatch.h"
#include "tvmsg/tvmsg.h"

namespace tvmsg::tool {
namespace {

// Decodes a datagram in two ways and reconciles the results. DecodeDatagram reads the header,
// finds the message kind and has WalkRecord run a TableReader over the body, which follows the
// record table and stops at the first failure. A reply also goes through the library's
// DispatchReply, and the sinks keep what it delivers as rendered by Render. The walk supplies
// error positions and the consumed length, while the library's fields replace the walk's when it
// delivers a record. A TableReader serves one walk, since its position and error are not reset.
class TableReader {
 public:
  TableReader(const uint8_t* data, size_t size, size_t baseOffset)
      : data_(data), size_(size), base_(baseOffset) {}

  // Reads the fields of `record` into `out`; false at the first field that is not there.
  bool Read(const RecordLayout& record, Value& out, const std::string& path, size_t blockEnd) {
    // Holds the last integer read at this level. Bytes, text, items and blocks take it as their
    // count, so the table must put no other integer between a count and its data. A nested record
    // starts with its own count of 0.
    size_t count = 0;
    size_t optionalLeft = 0;  // fields still governed by an optional run that is absent
    for (size_t i = 0; i < record.fieldCount; ++i) {
      const FieldLayout& f = record.fields[i];
      const std::string name = path + f.name;
      if (optionalLeft > 0) {
        --optionalLeft;
        // Absent fields are still listed, as 0, so the output keeps the same names whether or not
        // the optional run is present.
        out.Set(f.name, Value::Int(0));
        continue;
      }
      switch (f.kind) {
        case FieldKind::kU8:
        case FieldKind::kU16:
        case FieldKind::kU32:
        case FieldKind::kCount8:
        case FieldKind::kCount16: {
          const size_t width = f.kind == FieldKind::kU8 || f.kind == FieldKind::kCount8 ? 1
                               : f.kind == FieldKind::kU32                              ? 4
                                                                                        : 2;
          uint32_t v;
          if (!Integer(width, name, v, blockEnd)) return false;
          // Stored before the range check, so a refused count still shows up in the output beside
          // the error.
          out.Set(f.name, Value::Int(v));
          count = v;
          // Only the one-byte counts carry a range. The byte has already been consumed, hence the
          // pos_ - 1 in the reported offset.
          if (f.kind == FieldKind::kCount8 && (v < f.low || v > f.high)) {
            error_ = name + " is " + std::to_string(v) + ", outside " + std::to_string(f.low) +
                     ".." + std::to_string(f.high) + " (offset " +
                     std::to_string(base_ + pos_ - 1) + ")";
            return false;
          }
          break;
        }
        case FieldKind::kF32: {
          uint32_t bits;
          if (!Integer(4, name, bits, blockEnd)) return false;
          float real;
          // Copies the bit pattern rather than converting the number: 0x3F800000 becomes 1.0, not
          // 1065353216.
          std::memcpy(&real, &bits, 4);
          out.Set(f.name, Value::Float(real));
          break;
        }
        case FieldKind::kBytes:
        case FieldKind::kText:
        case FieldKind::kFixed: {
          const size_t n = f.kind == FieldKind::kFixed ? f.size : count;
          if (!Need(n, name, blockEnd)) return false;
          // The count of a text includes its terminator, so with a count of 4 the fourth byte must
          // be 0. A count of 0 passes without one.
          if (f.kind == FieldKind::kText && n > 0 && data_[pos_ + n - 1] != 0) {
            error_ =
                name + " does not end in 0 (offset " + std::to_string(base_ + pos_ + n - 1) + ")";
            return false;
          }
          out.Set(f.name, Value::Hex(data_ + pos_, n));
          pos_ += n;
          break;
        }
        case FieldKind::kRecord: {
          // The object is attached before it is filled, so a failure inside it still leaves the
          // fields read so far in the output.
          Value& sub = out.Set(f.name, Value::Object());
          if (!Read(*f.sub, sub, name + ".", blockEnd)) return false;
          break;
        }
        case FieldKind::kItems:
        case FieldKind::kBlocks: {
          Value& items = out.Set(f.name, Value::Array());
          for (size_t k = 0; k < count; ++k) {
            const std::string itemPath = name + "[" + std::to_string(k) + "].";
            Value& item = items.Push(Value::Object());
            if (f.kind == FieldKind::kItems) {
              if (!Read(*f.sub, item, itemPath, blockEnd)) return false;
              continue;
            }
            // A block: its u16 prefix is the block's whole length, itself included.
            const size_t start = pos_;
            uint32_t length;
            // Reads the prefix ahead of the block's own fields, because the length is needed to
            // set the limit for them.
            if (!Integer(2, itemPath + "field1", length, blockEnd)) return false;
            if (length < 2) {
              error_ = itemPath + "field1 gives a block of " + std::to_string(length) +
                       " bytes, shorter than its own 2 (offset " + std::to_string(base_ + start) +
                       ")";
              return false;
            }
            // Goes back to the prefix, which the block's record reads again as its first field.
            // The length is then checked as a whole, so a cut block is reported by its own name
            // and not by some field inside it.
            pos_ = start;
            if (!Need(length, name + "[" + std::to_string(k) + "]", blockEnd)) return false;
            pos_ = start;
            // The block's end becomes the limit for its fields, which stops a bad inner count from
            // running into the next block.
            if (!Read(*f.sub, item, itemPath, start + length)) return false;
            // The fields must fill the block exactly: a prefix of 10 over fields that take 8 bytes
            // is refused, and the message gives both numbers.
            if (pos_ != start + length) {
              error_ = itemPath + "field1 gives a block of " + std::to_string(length) +
                       " bytes, its fields take " + std::to_string(pos_ - start) + " (offset " +
                       std::to_string(base_ + start) + ")";
              return false;
            }
          }
          break;
        }
        case FieldKind::kOptional: {
          // Here f.size is the number of bytes the optional run needs. If they are all there,
          // nothing happens and the following fields are read normally. With a size of 4 and 3
          // bytes left, 2 are skipped and 1 remains unread.
          const size_t left = Limit(blockEnd) - pos_;
          if (left < f.size) {
            // The library skips a half-present pair.
            if (left >= f.size / 2u) pos_ += f.size / 2u;
            // Covers every field after this one, so an optional run extends to the end of its
            // record. In a record of 6 fields with the marker at index 3, that is 6 - 3 - 1 = 2
            // fields.
            optionalLeft = record.fieldCount - i - 1;
          }
          break;
        }
      }
    }
    return true;
  }

  size_t Position() const { return pos_; }
  const std::string& Error() const { return error_; }

 private:
  // The outermost record gets the body size as its block end, so one rule serves both the whole
  // body and a nested block.
  size_t Limit(size_t blockEnd) const { return blockEnd < size_ ? blockEnd : size_; }

  // Each advance of pos_ is bounded by the bytes left, so the subtraction cannot wrap. Comparing n
  // with the remainder also avoids a sum that could overflow. The error text says "block ends"
  // only when the block stops short of the body's end.
  bool Need(size_t n, const std::string& name, size_t blockEnd) {
    const size_t left = Limit(blockEnd) - pos_;
    if (n <= left) return true;
    error_ = (blockEnd < size_ ? "block ends in " : "truncated in ") + name + " at offset " +
             std::to_string(base_ + pos_) + ": needs " + std::to_string(n) + " bytes, " +
             std::to_string(left) + " left";
    return false;
  }

  bool Integer(size_t width, const std::string& name, uint32_t& v, size_t blockEnd) {
    if (!Need(width, name, blockEnd)) return false;
    v = 0;
    // Builds the value low byte first: bytes 34 12 give 0x1234.
    for (size_t k = 0; k < width; ++k) v |= uint32_t{data_[pos_ + k]} << (8 * k);
    pos_ += width;
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  size_t base_;
  size_t pos_ = 0;
  std::string error_;
};

// Counted bytes of a decoded record.
void Counted(Value& out, const std::string& name, uint32_t count, const void* data) {
  out.Set(name + "Count", Value::Int(count));
  // A null pointer is shown as no bytes, while the count beside it keeps the value the record
  // gave.
  out.Set(name, Value::Hex(static_cast<const uint8_t*>(data), data == nullptr ? 0 : count));
}
// Takes the array by reference so that its length comes from the type and needs no separate
// argument.
template <size_t N>
void Tail(Value& out, const uint8_t (&tail)[N]) {
  out.Set("tail", Value::Hex(tail, N));
}
Value ItemValue(const Item10& item) {
  Value v = Value::Object();
  v.Set("size", Value::Int(item.size));
  v.Set("value1", Value::Int(item.value1));
  v.Set("value2", Value::Int(item.value2));
  v.Set("value3", Value::Int(item.value3));
  v.Set("value4", Value::Int(item.value4));
  return v;
}

// Relies on locals named `out` and `r`, and uses the member's name as the output name, so renaming
// a record field also renames it in the output.
#define TVMSG_INT(field) out.Set(#field, Value::Int(r.field))

// The overloads from here on cover one reply record each, and Delivery::Take selects among them by
// the record's type. A new reply needs an overload here and a callback in one of the sinks.
Value Render(const Reply02& r) {
  Value out = Value::Object();
  TVMSG_INT(field1);
  Tail(out, r.tail);
  return out;
}
Value Render(const Reply03& r) {
  Value out = Value::Object();
  TVMSG_INT(field1);
  Tail(out, r.tail);
  return out;
}
Value Render(const Reply12& r) {
  Value out = Value::Object();
  TVMSG_INT(field1);
  TVMSG_INT(field2);
  TVMSG_INT(field3);
  TVMSG_INT(field4);
  TVMSG_INT(field5);
  Tail(out, r.tail);
  return out;
}
Value Render(const Reply22& r) {
  Value out = Value::Object();
  Counted(out, "field1", r.field1Count, r.field1);
  Counted(out, "field2", r.field2Count, r.field2);
  Tail(out, r.tail);
  return out;
}
Value Render(const Reply33& r) {
  Value out = Value::Object();
  TVMSG_INT(field1);
  Counted(out, "field2", r.field2Count, r.field2);
  TVMSG_INT(field3);
  TVMSG_INT(field4);
  TVMSG_INT(field5);
  Tail(out, r.tail);
  return out;
}
Value Render(const Reply34& r) {
  Value out = Value::Object();
  Counted(out, "field1", r.field1Count, r.field1);
  TVMSG_INT(field2);
  Counted(out, "field3", r.field3Count, r.field3);
  TVMSG_INT(field4);
  TVMSG_INT(field5);
  TVMSG_INT(field6);
  TVMSG_INT(field7);
  Tail(out, r.tail);
  return out;
}
Value Render(const Reply42& r) {
  Value out = Value::Object();
  Counted(out, "field1", r.field1Count, r.field1);
  TVMSG_INT(field2Count);
  Value& entries = out.Set("field2", Value::Array());
  const Reply42Entry* list = r.field2;
  // A null list gives an empty array even when the count is not 0, and the inner list of each
  // entry is treated the same way.
  for (int i = 0; list != nullptr && i < r.field2Count; ++i) {
    const Reply42Entry& e = list[i];
    Value& entry = entries.Push(Value::Object());
    entry.Set("field1", Value::Int(e.field1));
    entry.Set("field2", Value::Int(e.field2));
    entry.Set("field3", Value::Int(e.field3));
    entry.Set("field4Count", Value::Int(e.field4Count));
    Value& items = entry.Set("field4", Value::Array());
    for (int k = 0; e.field4 != nullptr && k < e.field4Count; ++k)
      items.Push(ItemValue(e.field4[k]));
  }
  Tail(out, r.tail);
  return out;
}
// This is the one reply rendered without a tail.
Value Render(const Reply49& r) {
  Value out = Value::Object();
  Counted(out, "field1", r.field1Count, r.field1);
  Counted(out, "field2", r.field2Count, r.field2);
  TVMSG_INT(field3);
  TVMSG_INT(field4);
  TVMSG_INT(field5);
  TVMSG_INT(field6);
  TVMSG_INT(field7);
  TVMSG_INT(field8);
  TVMSG_INT(field9);
  TVMSG_INT(field10);
  TVMSG_INT(field11);
  TVMSG_INT(field12);
  return out;
}
Value Render(const Reply52& r) {
  Value out = Value::Object();
  TVMSG_INT(field1);
  TVMSG_INT(field2);
  Tail(out, r.tail);
  return out;
}
Value Render(const Reply54& r) {
  Value out = Value::Object();
  TVMSG_INT(field1);
  TVMSG_INT(field2);
  TVMSG_INT(field3);
  TVMSG_INT(field4);
  Tail(out, r.tail);
  return out;
}
Value Render(const Reply58& r) {
  Value out = Value::Object();
  Counted(out, "field1", r.field1Count, r.field1);
  TVMSG_INT(field2);
  // This item is held in the record itself and not behind a pointer, so it needs no null check.
  out.Set("field3", ItemValue(r.field3));
  Tail(out, r.tail);
  return out;
}
Value Render(const Reply81& r) {
  Value out = Value::Object();
  TVMSG_INT(field1);
  TVMSG_INT(field2);
  TVMSG_INT(field3);
  Counted(out, "field4", r.field4Count, r.field4);
  Tail(out, r.tail);
  return out;
}

#undef TVMSG_INT

// The host's two callback objects, keeping the rendering of the one record delivered.
struct Delivery {
  // Tells a delivered record from none at all; `fields` alone could not show whether the library
  // had accepted the body.
  bool called = false;
  Value fields;
  template <typename R>
  void Take(const R* r) {
    // Rendering happens inside the callback, so the record is not needed after it returns. A
    // further delivery would replace the earlier fields.
    called = true;
    fields = Render(*r);
  }
};

// Sends each reply of the group interface to the shared Delivery and ignores group updates. It
// holds a reference, so the Delivery must outlive the sink.
class GroupSink : public GroupCallback {
 public:
  explicit GroupSink(Delivery& d) : d_(d) {}
  void OnReply81(const SenderAddress*, const Reply81* r) override { d_.Take(r); }
  void OnGroupsUpdated(uint32_t, uint32_t) override {}
  void OnReply52(const SenderAddress*, const Reply52* r) override { d_.Take(r); }
  void OnReply42(const SenderAddress*, const Reply42* r) override { d_.Take(r); }
  void OnReply22(const SenderAddress*, const Reply22* r) override { d_.Take(r); }
  void OnReply54(const SenderAddress*, const Reply54* r) override { d_.Take(r); }
  void OnReply58(const SenderAddress*, const Reply58* r) override { d_.Take(r); }
  void OnReply34(const SenderAddress*, const Reply34* r) override { d_.Take(r); }
  void OnReply49(const SenderAddress*, const Reply49* r) override { d_.Take(r); }
  void OnReply33(const SenderAddress*, const Reply33* r) override { d_.Take(r); }

 private:
  Delivery& d_;
};

// Does the same for the three replies of the other interface. Both sinks write to one Delivery, so
// the decoder need not know which interface a type belongs to.
class ReplySink : public ReplyCallback {
 public:
  explicit ReplySink(Delivery& d) : d_(d) {}
  void OnGroupsUpdated(uint32_t, uint32_t) override {}
  void OnReply02(const SenderAddress*, const Reply02* r) override { d_.Take(r); }
  void OnReply03(const SenderAddress*, const Reply03* r) override { d_.Take(r); }
  void OnReply12(const SenderAddress*, const Reply12* r) override { d_.Take(r); }

 private:
  Delivery& d_;
};

}  // namespace

WalkResult WalkRecord(const RecordLayout& record, const uint8_t* body, size_t size,
                      size_t baseOffset) {
  WalkResult result;
  TableReader reader(body, size, baseOffset);
  // The result is filled in even when the walk fails: `fields` then holds what was read before the
  // error and `consumed` shows how far the reader got.
  result.whole = reader.Read(record, result.fields, "", size);
  result.consumed = reader.Position();
  result.error = reader.Error();
  return result;
}

DecodedDatagram DecodeDatagram(const uint8_t* data, size_t size) {
  DecodedDatagram out;
  Value& m = out.message;
  // Six bytes are the smallest header: length (2), tag (1), type (2) and extension (1). Nothing is
  // read before this check.
  if (size < 6) {
    out.error = "truncated in the header: " + std::to_string(size) + " of at least 6 bytes";
    return out;
  }
  const uint16_t length = static_cast<uint16_t>(data[0] | data[1] << 8);
  const uint8_t tag = data[2];
  const uint16_t type = static_cast<uint16_t>(data[3] | data[4] << 8);
  const uint8_t extension = data[5];
  // An extension above 128 announces a seventh byte: 128 still gives a 6-byte header, 129 gives 7.
  const size_t headerSize = extension > 128 ? 7 : 6;
  // The message is filled in step by step, so each early return below still reports the header
  // values read up to then.
  m.Set("length", Value::Int(length));
  m.Set("tag", Value::Int(tag));
  m.Set("type", Value::Int(type));
  m.Set("extension", Value::Int(extension));
  if (size < headerSize) {
    out.error = "truncated in the header: flags byte missing (6 of 7 bytes)";
    return out;
  }
  if (headerSize == 7) m.Set("flags", Value::Int(data[6]));

  // The type selects the record table, so an unknown one ends the decoding here with only the
  // header reported.
  const MessageKind* kind = FindMessageKind(type);
  if (kind == nullptr) {
    char text[80];
    std::snprintf(text, sizeof text, "unknown type code 0x%04x", type);
    out.error = text;
    return out;
  }
  m.Set("kind", Value::Text(kind->request ? "request" : "reply"));
  m.Set("record", Value::Text(kind->record->name));
  m.Set("export", Value::Text(kind->exportName));

  // Passing the header size as the base makes offsets count from the start of the datagram: body
  // byte 3 after a 7-byte header is reported as offset 10.
  const WalkResult walk =
      WalkRecord(*kind->record, data + headerSize, size - headerSize, headerSize);
  bool whole = walk.whole;
  std::string error = walk.error;
  Value fields = walk.fields;
  if (!kind->request) {
    // The library's decoder has the last word on a reply and supplies its fields.
    Delivery delivery;
    GroupSink groups(delivery);
    ReplySink replies(delivery);
    MessageBuffer buffer{};
    // The buffer type is also used for writing and has writable pointers, so the library gets a
    // copy and the caller's const data is not exposed to it. The copy lives until after the
    // dispatch.
    std::vector<uint8_t> copy(data, data + size);
    buffer.good = 1;
    buffer.base = copy.data();
    buffer.cursor = copy.data() + headerSize;
    buffer.capacity = static_cast<uint32_t>(size);
    // The sender is passed as 0 because the sinks ignore it.
    DispatchReply(0, 0, type, buffer, &groups, &replies);
    if (delivery.called) {
      fields = delivery.fields;
      // The library's fields are used, but `whole` stays false when the walk has failed. The
      // disagreement is thus reported as an error and the datagram is not accepted.
      if (!whole) error = "the library accepts the body, but " + error;
    } else {
      // An error from the walk is kept, as it names the field and offset; the general message is
      // used only when the walk found nothing wrong.
      if (whole) error = "rejected by the library's decoder";
      whole = false;
    }
  }
  m.Set("fields", fields);
  // Reported only for a whole body, because after a failure the position is not the record's end.
  // For 40 bytes with a 7-byte header and 30 consumed, trailing is 3. Leftover bytes alone do not
  // cause a refusal.
  if (whole && walk.consumed < size - headerSize)
    m.Set("trailing", Value::Int(static_cast<int64_t>(size - headerSize - walk.consumed)));

  // The order decides which fault is reported: a wrong tag hides the others, then comes the
  // length, then the body.
  if (tag != 0x43) {
    char text[80];
    std::snprintf(text, sizeof text, "tag 0x%02x is not 0x43", tag);
    out.error = text;
  } else if (length != size) {
    // The length field counts the whole datagram, header included. A field of 50 over 40 bytes is
    // called truncated, the reverse over-long. A body error is appended, since a cut datagram
    // often has both.
    out.error = "the length field gives " + std::to_string(length) + " bytes, the datagram holds " +
                std::to_string(size) + (size < length ? " (truncated)" : " (over-long)");
    if (!whole) out.error += "; " + error;
  } else if (!whole) {
    out.error = error;
  } else {
    // Reached only when the tag, the length and the body have all passed; every other path leaves
    // `accepted` as it was and sets an error.
    out.accepted = true;
  }
  return out;
}

}  // namespace tvmsg::tool
