-- tvmsg.lua: a Wireshark dissector for the tracker messages that tvmsg builds and decodes.
--
-- Load it with `wireshark -X lua_script:tvmsg.lua` (or `tshark -X lua_script:...`), or copy it
-- into the personal Lua plugins folder. UDP payloads whose third byte is the tag 0x43 and whose
-- first two bytes (little-endian) give the payload's length are taken heuristically; other ports
-- can be given with Decode As (`-d udp.port==N,tvmsg`) or the "port" preference. Every header
-- and body field is a filter field: tvmsg.length, tvmsg.tag, tvmsg.type, tvmsg.extension,
-- tvmsg.flags and tvmsg.<record>.<field> (sub-records add .<field> per level, such as
-- tvmsg.Reply42.field2.field4.value1). Truncated, over-long and malformed messages carry expert
-- information (tvmsg.truncated, tvmsg.overlong, tvmsg.malformed, tvmsg.unknown).

local tvmsg = Proto("tvmsg", "tvmsg tracker message")

-- The record tables below are written by `tvmsgtool lua-tables` from the tool's own table; a
-- test checks that they are the same. Do not edit them by hand.
-- BEGIN GENERATED RECORD TABLES
local records = {
  Item8A = {
    { name = "size", kind = "u8" },
    { name = "value1", kind = "u32" },
    { name = "value2", kind = "u16" },
    { name = "value3", kind = "u8" },
  },
  Item8B = {
    { name = "size", kind = "u8" },
    { name = "value1", kind = "u32" },
    { name = "value2", kind = "u8" },
    { name = "value3", kind = "u8" },
    { name = "value4", kind = "u8" },
  },
  Item10 = {
    { name = "size", kind = "u8" },
    { name = "value1", kind = "u32" },
    { name = "value2", kind = "u16" },
    { name = "value3", kind = "u16" },
    { name = "value4", kind = "u8" },
  },
  Item20 = {
    { name = "size", kind = "u8" },
    { name = "value1", kind = "u16" },
    { name = "value2", kind = "u16" },
    { name = "value3", kind = "u16" },
    { name = "value4", kind = "f32" },
    { name = "value5", kind = "f32" },
    { name = "value6", kind = "u8" },
    { name = "value7", kind = "u8" },
    { name = "value8", kind = "u8" },
    { name = "value9", kind = "u8" },
    { name = "value10", kind = "u8" },
  },
  Reply42Entry = {
    { name = "field1", kind = "u16" },
    { name = "field2", kind = "u32" },
    { name = "field3", kind = "u8" },
    { name = "field4Count", kind = "count8" },
    { name = "field4", kind = "items", sub = "Item10" },
  },
  MrdsmsEntry = {
    { name = "field1", kind = "u16" },
    { name = "field2Count", kind = "count8", low = 1, high = 20 },
    { name = "field2", kind = "bytes" },
    { name = "field3Count", kind = "count8", low = 1, high = 20 },
    { name = "field3", kind = "bytes" },
    { name = "field4", kind = "u32" },
    { name = "field5", kind = "u16" },
    { name = "field6", kind = "u16" },
    { name = "field7", kind = "u32" },
    { name = "field8", kind = "u32" },
    { name = "field9", kind = "u32" },
    { name = "field10", kind = "u32" },
    { name = "field11", kind = "u32" },
    { name = "field12Count", kind = "count8" },
    { name = "field12", kind = "bytes" },
    { name = "field13Count", kind = "count8" },
    { name = "field13", kind = "bytes" },
    { name = "field14Count", kind = "count16" },
    { name = "field14", kind = "bytes" },
    { name = "field15Count", kind = "count8" },
    { name = "field15", kind = "bytes" },
    { name = "field16", kind = "u32" },
    { name = "field17", kind = "u32" },
  },
  MrdsmsRequest = {
    { name = "field1", kind = "u32" },
    { name = "field2", kind = "u8" },
    { name = "field3Count", kind = "count8" },
    { name = "field3", kind = "items", sub = "Item8A" },
    { name = "field4Count", kind = "count8" },
    { name = "field4", kind = "blocks", sub = "MrdsmsEntry" },
    { name = "tail", kind = "fixed", size = 8 },
  },
  MrurlidmsRequest = {
    { name = "field1", kind = "u32" },
    { name = "field2Count", kind = "count8" },
    { name = "field2", kind = "bytes" },
    { name = "field3Count", kind = "count8" },
    { name = "field3", kind = "bytes" },
    { name = "tail", kind = "fixed", size = 4 },
  },
  MdskamsRequest = {
    { name = "field1", kind = "u32" },
    { name = "field2", kind = "u32" },
    { name = "field3", kind = "u32" },
    { name = "field4", kind = "u32" },
    { name = "field5", kind = "u32" },
    { name = "field6", kind = "u32" },
    { name = "tail", kind = "fixed", size = 4 },
  },
  MqfburlmsRequest = {
    { name = "field1Count", kind = "count8" },
    { name = "field1", kind = "bytes" },
    { name = "tail", kind = "fixed", size = 4 },
  },
  MrfbmsRequest = {
    { name = "field1", kind = "u32" },
    { name = "field2Count", kind = "count8" },
    { name = "field2", kind = "bytes" },
    { name = "field3", kind = "u8" },
    { name = "field4", kind = "u8" },
    { name = "field5", kind = "u32" },
    { name = "field6Count", kind = "count8" },
    { name = "field6", kind = "bytes" },
    { name = "field7", kind = "record", sub = "Item20" },
    { name = "field8", kind = "u8" },
    { name = "tail", kind = "fixed", size = 3 },
  },
  Mrfbms2Request = {
    { name = "field1", kind = "u32" },
    { name = "field2Count", kind = "count8" },
    { name = "field2", kind = "bytes" },
    { name = "field3", kind = "u8" },
    { name = "field4", kind = "u8" },
    { name = "field5", kind = "u32" },
    { name = "field6Count", kind = "count8" },
    { name = "field6", kind = "bytes" },
    { name = "field7", kind = "u16" },
    { name = "field8", kind = "u8" },
    { name = "field9", kind = "u8" },
    { name = "tail", kind = "fixed", size = 2 },
  },
  MnrmsRequest = {
    { name = "field1Count", kind = "count8" },
    { name = "field1", kind = "bytes" },
    { name = "field2Count", kind = "count16" },
    { name = "field2", kind = "bytes" },
    { name = "field3", kind = "u8" },
    { name = "field4Count", kind = "count8" },
    { name = "field4", kind = "bytes" },
    { name = "field5Count", kind = "count8" },
    { name = "field5", kind = "bytes" },
    { name = "field6Count", kind = "count16" },
    { name = "field6", kind = "bytes" },
    { name = "field7", kind = "u8" },
    { name = "field8", kind = "u16" },
    { name = "field9", kind = "u16" },
    { name = "field10", kind = "u16" },
    { name = "field11Count", kind = "count8" },
    { name = "field11", kind = "items", sub = "Item8B" },
    { name = "tail", kind = "fixed", size = 4 },
  },
  MgbimsRequest = {
    { name = "field1Count", kind = "count8" },
    { name = "field1", kind = "bytes" },
    { name = "field2Count", kind = "count8" },
    { name = "field2", kind = "bytes" },
    { name = "field3Count", kind = "count8" },
    { name = "field3", kind = "bytes" },
    { name = "field4Count", kind = "count16" },
    { name = "field4", kind = "bytes" },
    { name = "tail", kind = "fixed", size = 4 },
  },
  MrcmsRequest = {
    { name = "field1", kind = "u8" },
    { name = "field2", kind = "u32" },
    { name = "field3", kind = "u16" },
    { name = "field4", kind = "u8" },
    { name = "field5Count", kind = "count8" },
    { name = "field5", kind = "bytes" },
    { name = "tail", kind = "fixed", size = 5 },
  },
  MptmsRequest = {
    { name = "field1", kind = "u32" },
    { name = "field2", kind = "u16" },
    { name = "field3Count", kind = "count8" },
    { name = "field3", kind = "items", sub = "Item8A" },
    { name = "tail", kind = "fixed", size = 7 },
  },
  Mp2prmsRequest = {
    { name = "field1Count", kind = "count8" },
    { name = "field1", kind = "bytes" },
    { name = "field2", kind = "u32" },
    { name = "field3Count", kind = "count8" },
    { name = "field3", kind = "items", sub = "Item10" },
    { name = "tail", kind = "fixed", size = 6 },
  },
  MenmsRequest = {
    { name = "field1", kind = "u8" },
    { name = "field2Count", kind = "count8" },
    { name = "field2", kind = "bytes" },
    { name = "tail", kind = "fixed", size = 8 },
  },
  Reply03 = {
    { name = "field1", kind = "u32" },
    { name = "tail", kind = "fixed", size = 4 },
  },
  Reply12 = {
    { name = "field1", kind = "u32" },
    { name = "field2", kind = "u32" },
    { name = "field3", kind = "u32" },
    { name = "field4", kind = "u32" },
    { name = "field5", kind = "u8" },
    { name = "tail", kind = "fixed", size = 4 },
  },
  Reply81 = {
    { name = "field1", kind = "u32" },
    { name = "field2", kind = "u16" },
    { name = "field3", kind = "u32" },
    { name = "field4Count", kind = "count16" },
    { name = "field4", kind = "text" },
    { name = "tail", kind = "fixed", size = 8 },
  },
  Reply22 = {
    { name = "field1Count", kind = "count8", low = 1, high = 20 },
    { name = "field1", kind = "bytes" },
    { name = "field2Count", kind = "count8", low = 1, high = 20 },
    { name = "field2", kind = "bytes" },
    { name = "tail", kind = "fixed", size = 4 },
  },
  Reply33 = {
    { name = "field1", kind = "u32" },
    { name = "field2Count", kind = "count8", low = 1, high = 20 },
    { name = "field2", kind = "bytes" },
    { name = "field3", kind = "u32" },
    { name = "field4", kind = "u8" },
    { name = "field5", kind = "u8" },
    { name = "tail", kind = "fixed", size = 2 },
  },
  Reply52 = {
    { name = "field1", kind = "u32" },
    { name = "field2", kind = "u16" },
    { name = "tail", kind = "fixed", size = 6 },
  },
  Reply54 = {
    { name = "field1", kind = "u32" },
    { name = "field2", kind = "u16" },
    { name = "field3", kind = "u32" },
    { name = "field4", kind = "u16" },
    { name = "tail", kind = "fixed", size = 6 },
  },
  Reply58 = {
    { name = "field1Count", kind = "count8", low = 1, high = 20 },
    { name = "field1", kind = "bytes" },
    { name = "field2", kind = "u32" },
    { name = "field3", kind = "record", sub = "Item10" },
    { name = "tail", kind = "fixed", size = 7 },
  },
  Reply02 = {
    { name = "field1", kind = "u32" },
    { name = "tail", kind = "fixed", size = 4 },
  },
  Reply34 = {
    { name = "field1Count", kind = "count8", low = 1, high = 20 },
    { name = "field1", kind = "bytes" },
    { name = "field2", kind = "u32" },
    { name = "field3Count", kind = "count8" },
    { name = "field3", kind = "bytes" },
    { name = "field4", kind = "u32" },
    { name = "field5", kind = "u16" },
    { name = "field6", kind = "u8" },
    { name = "field7", kind = "u16" },
    { name = "tail", kind = "fixed", size = 4 },
  },
  Reply42 = {
    { name = "field1Count", kind = "count8", low = 1, high = 20 },
    { name = "field1", kind = "bytes" },
    { name = "field2Count", kind = "count8", low = 1, high = 19 },
    { name = "field2", kind = "items", sub = "Reply42Entry" },
    { name = "tail", kind = "fixed", size = 4 },
  },
  Reply49 = {
    { name = "field1Count", kind = "count8", low = 1, high = 20 },
    { name = "field1", kind = "bytes" },
    { name = "field2Count", kind = "count8", low = 1, high = 20 },
    { name = "field2", kind = "bytes" },
    { name = "field3", kind = "u32" },
    { name = "field4", kind = "u16" },
    { name = "field5", kind = "u16" },
    { name = "field6", kind = "u32" },
    { name = "field7", kind = "u32" },
    { name = "field8", kind = "u32" },
    { name = "field9", kind = "u32" },
    { name = "field10", kind = "u32" },
    { name = "optional", kind = "optional", size = 8 },
    { name = "field11", kind = "u32" },
    { name = "field12", kind = "u32" },
  },
}

local messages = {
  [0x5101] = { request = true, export = "MRDSMS", record = "MrdsmsRequest" },
  [0x5103] = { request = true, export = "MRURLIDMS", record = "MrurlidmsRequest" },
  [0x5111] = { request = true, export = "MDSKAMS", record = "MdskamsRequest" },
  [0x7121] = { request = true, export = "MQFBURLMS", record = "MqfburlmsRequest" },
  [0x7131] = { request = true, export = "MRFBMS", record = "MrfbmsRequest" },
  [0x7132] = { request = true, export = "MRFBMS2", record = "Mrfbms2Request" },
  [0x7141] = { request = true, export = "MNRMS", record = "MnrmsRequest" },
  [0x7148] = { request = true, export = "MGBIMS", record = "MgbimsRequest" },
  [0x7151] = { request = true, export = "MRCMS", record = "MrcmsRequest" },
  [0x7153] = { request = true, export = "MPTMS", record = "MptmsRequest" },
  [0x7157] = { request = true, export = "MP2PRMS", record = "Mp2prmsRequest" },
  [0x7171] = { request = true, export = "MENMS", record = "MenmsRequest" },
  [0x1203] = { request = false, export = "OUDPMR", record = "Reply03" },
  [0x1212] = { request = false, export = "OUDPMR", record = "Reply12" },
  [0x1281] = { request = false, export = "OUDPMR", record = "Reply81" },
  [0x1381] = { request = false, export = "OUDPMR", record = "Reply81" },
  [0x1422] = { request = false, export = "OUDPMR", record = "Reply22" },
  [0x1433] = { request = false, export = "OUDPMR", record = "Reply33" },
  [0x1452] = { request = false, export = "OUDPMR", record = "Reply52" },
  [0x1454] = { request = false, export = "OUDPMR", record = "Reply54" },
  [0x1458] = { request = false, export = "OUDPMR", record = "Reply58" },
  [0x1481] = { request = false, export = "OUDPMR", record = "Reply81" },
  [0x1502] = { request = false, export = "OUDPMR", record = "Reply02" },
  [0x1503] = { request = false, export = "OUDPMR", record = "Reply03" },
  [0x1512] = { request = false, export = "OUDPMR", record = "Reply12" },
  [0x1581] = { request = false, export = "OUDPMR", record = "Reply81" },
  [0x1602] = { request = false, export = "OUDPMR", record = "Reply02" },
  [0x1681] = { request = false, export = "OUDPMR", record = "Reply81" },
  [0x1702] = { request = false, export = "OUDPMR", record = "Reply02" },
  [0x1722] = { request = false, export = "OUDPMR", record = "Reply22" },
  [0x1733] = { request = false, export = "OUDPMR", record = "Reply33" },
  [0x1734] = { request = false, export = "OUDPMR", record = "Reply34" },
  [0x1742] = { request = false, export = "OUDPMR", record = "Reply42" },
  [0x1749] = { request = false, export = "OUDPMR", record = "Reply49" },
  [0x1752] = { request = false, export = "OUDPMR", record = "Reply52" },
  [0x1754] = { request = false, export = "OUDPMR", record = "Reply54" },
  [0x1758] = { request = false, export = "OUDPMR", record = "Reply58" },
  [0x1781] = { request = false, export = "OUDPMR", record = "Reply81" },
}
-- END GENERATED RECORD TABLES

local type_names = {}
for code, m in pairs(messages) do
  type_names[code] = m.request and (m.export .. " (" .. m.record .. ")") or m.record
end

local pf = {
  length = ProtoField.uint16("tvmsg.length", "Length", base.DEC),
  tag = ProtoField.uint8("tvmsg.tag", "Tag", base.HEX),
  type = ProtoField.uint16("tvmsg.type", "Type", base.HEX, type_names),
  extension = ProtoField.uint8("tvmsg.extension", "Extension", base.HEX),
  flags = ProtoField.uint8("tvmsg.flags", "Flags", base.HEX),
}

local ex = {
  truncated = ProtoExpert.new("tvmsg.truncated", "Truncated message", expert.group.MALFORMED,
                              expert.severity.ERROR),
  overlong = ProtoExpert.new("tvmsg.overlong", "Over-long message", expert.group.PROTOCOL,
                             expert.severity.WARN),
  malformed = ProtoExpert.new("tvmsg.malformed", "Malformed message", expert.group.MALFORMED,
                              expert.severity.ERROR),
  unknown = ProtoExpert.new("tvmsg.unknown", "Unknown type code", expert.group.UNDECODED,
                            expert.severity.WARN),
}

-- One filter field per record field, named by its path.
local makers = {
  u8 = ProtoField.uint8, count8 = ProtoField.uint8, u16 = ProtoField.uint16,
  count16 = ProtoField.uint16, u32 = ProtoField.uint32,
}
local body_fields = {}
local function define(prefix, record_name, seen)
  for _, f in ipairs(records[record_name]) do
    local abbr = prefix .. "." .. f.name
    if makers[f.kind] then
      body_fields[abbr] = makers[f.kind](abbr, f.name, base.DEC)
    elseif f.kind == "f32" then
      body_fields[abbr] = ProtoField.float(abbr, f.name)
    elseif f.kind == "bytes" or f.kind == "text" or f.kind == "fixed" then
      body_fields[abbr] = ProtoField.bytes(abbr, f.name)
    elseif f.sub then
      define(abbr, f.sub)
    end
  end
end
local defined = {}
for _, m in pairs(messages) do
  if not defined[m.record] then
    defined[m.record] = true
    define("tvmsg." .. m.record, m.record)
  end
end

local field_list = {}
for _, f in pairs(pf) do field_list[#field_list + 1] = f end
for _, f in pairs(body_fields) do field_list[#field_list + 1] = f end
tvmsg.fields = field_list
tvmsg.experts = { ex.truncated, ex.overlong, ex.malformed, ex.unknown }

tvmsg.prefs.port = Pref.uint("UDP port", 0, "A UDP port whose datagrams are always tvmsg (0: none)")

local widths = { u8 = 1, count8 = 1, u16 = 2, count16 = 2, u32 = 4, f32 = 4 }

-- Reads the fields of `record_name` from `pos` up to `limit` into `tree`. Returns the position
-- after them, or nil after adding expert information where the body fails.
local function dissect_record(buf, tree, pos, limit, record_name, prefix, path)
  local count = 0
  local absent = false
  for _, f in ipairs(records[record_name]) do
    local abbr = prefix .. "." .. f.name
    local name = path .. f.name
    local width = widths[f.kind]
    if absent then
      -- An optional run that the datagram does not hold.
    elseif f.kind == "optional" then
      local left = limit - pos
      if left < f.size then
        absent = true
        if left >= f.size / 2 then pos = pos + f.size / 2 end
      end
    elseif width or f.kind == "bytes" or f.kind == "text" or f.kind == "fixed" then
      local n = width or (f.kind == "fixed" and f.size or count)
      if pos + n > limit then
        tree:add_proto_expert_info(ex.truncated, string.format(
          "Truncated in %s at offset %d: needs %d bytes, %d left", name, pos, n, limit - pos))
        return nil
      end
      local range = n > 0 and buf(pos, n) or nil
      if width then
        local v = (f.kind == "f32") and range:le_float() or range:le_uint()
        tree:add_le(body_fields[abbr], range)
        count = v
        if f.kind == "count8" and f.low and (v < f.low or v > f.high) then
          tree:add_proto_expert_info(ex.malformed, string.format(
            "%s is %d, outside %d..%d", name, v, f.low, f.high))
          return nil
        end
      elseif n > 0 then
        tree:add(body_fields[abbr], range)
        if f.kind == "text" and range(n - 1, 1):uint() ~= 0 then
          tree:add_proto_expert_info(ex.malformed, name .. " does not end in 0")
          return nil
        end
      end
      pos = pos + n
    elseif f.kind == "record" then
      local sub = tree:add(tvmsg, buf(pos, 0), name)
      local start = pos
      pos = dissect_record(buf, sub, pos, limit, f.sub, abbr, name .. ".")
      if not pos then return nil end
      sub:set_len(pos - start)
    else -- items, blocks
      for k = 0, count - 1 do
        local item_name = string.format("%s[%d]", name, k)
        local sub = tree:add(tvmsg, buf(pos, 0), item_name)
        local start = pos
        local item_limit = limit
        if f.kind == "blocks" then
          if pos + 2 > limit then
            tree:add_proto_expert_info(ex.truncated, string.format(
              "Truncated in %s.field1 at offset %d", item_name, pos))
            return nil
          end
          local length = buf(pos, 2):le_uint()
          if length < 2 or pos + length > limit then
            tree:add_proto_expert_info(ex.truncated, string.format(
              "%s.field1 gives a block of %d bytes, %d left", item_name, length, limit - pos))
            return nil
          end
          item_limit = pos + length
        end
        pos = dissect_record(buf, sub, pos, item_limit, f.sub, abbr, item_name .. ".")
        if not pos then return nil end
        if f.kind == "blocks" and pos ~= item_limit then
          tree:add_proto_expert_info(ex.malformed, item_name .. ": the block's length and its fields disagree")
          return nil
        end
        sub:set_len(pos - start)
      end
    end
  end
  return pos
end

function tvmsg.dissector(buf, pinfo, root)
  local size = buf:len()
  pinfo.cols.protocol = "TVMSG"
  local tree = root:add(tvmsg, buf(), "tvmsg tracker message")
  if size < 6 then
    tree:add_proto_expert_info(ex.truncated, string.format("Truncated in the header: %d of 6 bytes", size))
    return size
  end
  local length = buf(0, 2):le_uint()
  local code = buf(3, 2):le_uint()
  local extension = buf(5, 1):uint()
  local header = extension > 128 and 7 or 6
  tree:add_le(pf.length, buf(0, 2))
  tree:add(pf.tag, buf(2, 1))
  tree:add_le(pf.type, buf(3, 2))
  tree:add(pf.extension, buf(5, 1))
  if size < header then
    tree:add_proto_expert_info(ex.truncated, "Truncated in the header: the flags byte is missing")
    return size
  end
  if header == 7 then tree:add(pf.flags, buf(6, 1)) end
  if length > size then
    tree:add_proto_expert_info(ex.truncated, string.format(
      "The length field gives %d bytes, the datagram holds %d", length, size))
  elseif length < size then
    tree:add_proto_expert_info(ex.overlong, string.format(
      "The length field gives %d bytes, the datagram holds %d", length, size))
  end
  local m = messages[code]
  if not m then
    tree:add_proto_expert_info(ex.unknown, string.format("Unknown type code 0x%04x", code))
    pinfo.cols.info = string.format("type 0x%04x", code)
    return size
  end
  pinfo.cols.info = string.format("%s %s 0x%04x (%s)", m.export, m.request and "request" or "reply",
                                  code, m.record)
  tree:append_text(": " .. type_names[code])
  local body = tree:add(tvmsg, buf(header), m.record)
  local stop = dissect_record(buf, body, header, size, m.record, "tvmsg." .. m.record, "")
  if stop and stop < size then
    body:add_proto_expert_info(ex.overlong, string.format("%d bytes after the record", size - stop))
  end
  return size
end

local function heuristic(buf, pinfo, root)
  local size = buf:len()
  if size < 6 or buf(2, 1):uint() ~= 0x43 or buf(0, 2):le_uint() ~= size then return false end
  tvmsg.dissector(buf, pinfo, root)
  return true
end
tvmsg:register_heuristic("udp", heuristic)

local udp_port = DissectorTable.get("udp.port")
pcall(function() udp_port:add_for_decode_as(tvmsg) end)
local registered_port = 0
function tvmsg.prefs_changed()
  if registered_port ~= 0 then udp_port:remove(registered_port, tvmsg) end
  registered_port = tvmsg.prefs.port
  if registered_port ~= 0 then udp_port:add(registered_port, tvmsg) end
end
