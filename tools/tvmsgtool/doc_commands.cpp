// doc lint and doc diff: the document checks as a CI's findings and as a client's move.
#include <algorithm>
#include <map>
#include <set>

#include "commands.h"
#include "document_report.h"
#include "tool_io.h"

namespace tvmsg::tool {
namespace {

DocumentOptions OptionsOf(const Arguments& a) {
  DocumentOptions options;
  options.resolve = a.resolve;
  return options;
}

Value Texts(const std::vector<std::string>& texts) {
  Value list = Value::Array();
  for (const std::string& t : texts) list.Push(Value::Text(t));
  return list;
}

}  // namespace

// Checks each file by itself and goes on past one it cannot read, so a single run reports on them
// all. The exit status is settled only after the last file, from the counts over all of them.
int DocLint(const Arguments& a, ToolStreams& io) {
  const std::string command = "doc lint";
  if (a.words.empty()) return UsageError(io, a, command, "doc lint takes one FILE or more");
  Value files = Value::Array();
  int64_t errors = 0, warnings = 0;
  bool unreadable = false;
  for (const std::string& file : a.words) {
    // `entry` refers to the element inside `files`, so what is set on it below lands in the answer
    // without another push.
    Value& entry = files.Push(Value::Object());
    entry.Set("file", Value::Text(file));
    std::string text, error;
    if (!ReadInput(file, io, text, error)) {
      unreadable = true;
      entry.Set("readable", Value::Bool(false));
      entry.Set("reason", Value::Text(error));
      io.err += "tvmsgtool: " + error + "\n";
      continue;
    }
    DocumentReport report = CheckDocument(text, OptionsOf(a));
    // In the order of the text, as a compiler's messages come.
    std::stable_sort(report.diagnostics.begin(), report.diagnostics.end(),
                     [](const Diagnostic& x, const Diagnostic& y) {
                       // Findings at the same place compare as equal, and the stable sort then
                       // leaves them in the order CheckDocument made them.
                       return x.line != y.line ? x.line < y.line : x.column < y.column;
                     });
    entry.Set("readable", Value::Bool(true));
    entry.Set("accepted", Value::Bool(report.accepted));
    Value& list = entry.Set("diagnostics", Value::Array());
    for (const Diagnostic& d : report.diagnostics) {
      list.Push(DiagnosticJson(d));
      // The conditional picks the counter itself, so exactly one of the two goes up per finding.
      ++(d.error ? errors : warnings);
      if (!a.json)
        io.Write(file + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) + ": " +
                 (d.error ? "error" : "warning") + ": [" + d.code + "] " + d.message + "\n");
    }
  }
  int status = kExitOk;
  std::string reason;
  // An unreadable file outranks findings: the run ends with kExitUsage even when other files have
  // errors, because the check was not complete.
  if (unreadable) {
    status = kExitUsage;
    reason = "a file cannot be read";
  } else if (errors > 0 || (a.werror && warnings > 0)) {
    // Warnings alone get here only under --werror: 0 errors and 3 warnings give "0 error(s), 3
    // warning(s) (--werror)". Without the option they leave the status at kExitOk.
    status = kExitRejected;
    reason = std::to_string(errors) + " error(s), " + std::to_string(warnings) + " warning(s)" +
             (errors == 0 ? " (--werror)" : "");
  }
  Value body = Value::Object();
  body.Set("errors", Value::Int(errors));
  body.Set("warnings", Value::Int(warnings));
  body.Set("files", files);
  if (a.json) return Finish(io, a, command, status, reason, body);
  // Each unreadable file has already put its own line on standard error, so the summary is left
  // out in that case.
  if (!reason.empty() && !unreadable) io.err += "tvmsgtool: " + reason + "\n";
  return status;
}

// Plays a client that took OLD and then receives NEW: works out what it holds after each, then
// compares the two states rather than the two texts. A group that differs in the text but never
// reaches the client is therefore no change.
int DocDiff(const Arguments& a, ToolStreams& io) {
  const std::string command = "doc diff";
  if (a.words.size() != 2) return UsageError(io, a, command, "doc diff takes OLD and NEW");
  std::string oldText, newText, error;
  if (!ReadInput(a.words[0], io, oldText, error) || !ReadInput(a.words[1], io, newText, error))
    return Fail(io, a, command, kExitUsage, error);
  const DocumentReport before = CheckDocument(oldText, OptionsOf(a));
  const DocumentReport after = CheckDocument(newText, OptionsOf(a));

  // What a client holds after OLD: its groups only when OLD was installed (accepted, with a
  // stamp other than the 0 a client starts with).
  const bool heldOld = before.accepted && before.updateTime != 0;
  std::map<unsigned, GroupView> held;
  if (heldOld) held = before.groups;
  // The mask comes with the groups and so needs an installed OLD, while the period below needs
  // only an accepted one, since ValidTime is taken even when the groups are not.
  const unsigned oldMask = heldOld ? before.maskBit : 0;
  const uint32_t oldPeriod = before.accepted ? before.periodMs : 0;

  std::string why;
  bool installed = false;
  if (!after.accepted) {
    why = "NEW is rejected (" + after.reason + "): clients keep what they hold";
  } else if (after.updateTime == (before.accepted ? before.updateTime : 0)) {
    why = "NEW has the UpdateTime clients hold (" + std::to_string(after.updateTime) +
          "): they take its text and ValidTime but keep their groups and are not notified";
  } else {
    // Stamps are tested for being different, not newer: OLD with 20 and NEW with 10 installs as
    // well. After a rejected OLD the stamp to differ from is 0.
    installed = true;
    why = "NEW's UpdateTime " + std::to_string(after.updateTime) + " differs from " +
          std::to_string(before.accepted ? before.updateTime : 0) +
          ": clients install its groups and are notified";
  }

  // Starting from a copy means that without an install `now` equals `held`, and the comparison
  // below finds each group the same.
  std::map<unsigned, GroupView> now = held;
  unsigned newMask = oldMask;
  if (installed) {
    // The table is not emptied: keys NEW does not name keep OLD's group.
    for (const auto& [key, g] : after.groups)
      if (!g.servers.empty()) now[key] = g;
    // A NEW with no group and no MaskBit leaves the mask alone. The test is on the value as given,
    // not the reduced one: MaskBit 256 counts as given and sets the mask to 0.
    if (!after.groups.empty() || after.maskBitGiven != 0) newMask = after.maskBit;
  }
  // Outside the install test on purpose: an accepted NEW with the same stamp still changes the
  // period. A period of 0 means NEW gave no usable ValidTime, and the old one stays.
  const uint32_t newPeriod = after.accepted && after.periodMs != 0 ? after.periodMs : oldPeriod;

  bool changed = false;
  Value groups = Value::Array();
  // The set merges the keys of all three tables, so each key is reported once and in ascending
  // order.
  std::set<unsigned> keys;
  for (const auto& [key, g] : held) keys.insert(key);
  for (const auto& [key, g] : now) keys.insert(key);
  for (const auto& [key, g] : after.groups) keys.insert(key);
  std::string text;
  for (unsigned key : keys) {
    const auto was = held.find(key);
    const auto is = now.find(key);
    // An entry without servers counts as not held, because the document check also records groups
    // that had only names or rejected texts.
    const bool hadIt = was != held.end() && !was->second.servers.empty();
    const bool hasIt = is != now.end() && !is->second.servers.empty();
    std::string change;
    if (!hadIt && hasIt) {
      change = "added";
    } else if (hadIt && !hasIt) {
      change = "removed";
    } else if (hadIt && hasIt && was->second.servers != is->second.servers) {
      // The lists are compared element by element, so a different order of the same addresses is a
      // change too.
      change = "changed";
    } else if (hadIt && installed && after.groups.count(key) == 0) {
      change = "kept";  // not in NEW's text; clients keep OLD's group
    } else if (hadIt) {
      // Also the outcome for a key that NEW names without a valid address: the empty group did not
      // overwrite the held one above.
      change = "same";
    } else {
      continue;  // named by NEW with no valid address, and not held before
    }
    if (change != "same" && change != "kept") changed = true;
    Value& g = groups.Push(Value::Object());
    g.Set("key", Value::Int(key));
    g.Set("change", Value::Text(change));
    g.Set("old", Texts(hadIt ? was->second.servers : std::vector<std::string>()));
    g.Set("new", Texts(hasIt ? is->second.servers : std::vector<std::string>()));
    // Unchanged groups are in the JSON answer but are left out of the readable text.
    if (change == "same") continue;
    text += "group " + std::to_string(key) + " " + change + ": " +
            std::to_string(hadIt ? was->second.servers.size() : 0) + " -> " +
            std::to_string(hasIt ? is->second.servers.size() : 0) + " server(s)";
    if (change == "kept") text += " (not in NEW; clients keep OLD's group)";
    text += "\n";
  }
  // A new mask or period counts as a change even when each group is the same.
  if (newMask != oldMask) changed = true;
  if (newPeriod != oldPeriod) changed = true;

  if (!a.json) {
    io.Write(std::string("installed: ") + (installed ? "yes" : "no") + " (" + why + ")\n");
    if (newMask != oldMask)
      io.Write("MaskBit " + std::to_string(oldMask) + " -> " + std::to_string(newMask) + "\n");
    if (newPeriod != oldPeriod)
      io.Write("refresh period " + std::to_string(oldPeriod) + " ms -> " +
               std::to_string(newPeriod) + " ms (0: the client's own cache time)\n");
    io.Write(text);
    io.Write(changed ? "clients see a change\n" : "clients see no change\n");
  }
  Value body = Value::Object();
  body.Set("old", Value::Text(a.words[0]));
  body.Set("new", Value::Text(a.words[1]));
  body.Set("installed", Value::Bool(installed));
  body.Set("why", Value::Text(why));
  body.Set("changed", Value::Bool(changed));
  Value& mask = body.Set("mask_bit", Value::Object());
  mask.Set("old", Value::Int(oldMask));
  mask.Set("new", Value::Int(newMask));
  Value& period = body.Set("period_ms", Value::Object());
  period.Set("old", Value::Int(oldPeriod));
  period.Set("new", Value::Int(newPeriod));
  body.Set("groups", groups);
  // The exit status tells whether clients see a change, in both output forms. A change is a result
  // and not a failure, so the JSON answer below gets an empty reason.
  if (!a.json) return changed ? kExitRejected : kExitOk;
  return Finish(io, a, command, changed ? kExitRejected : kExitOk, "", body);
}

}  // namespace tvmsg::tool
