// qv-sign audit: checks and reads the service's audit trail where it lies.

#include <fmt/format.h>

#include <iostream>

#include "audit/trail_check.h"
#include "audit/trail_files.h"
#include "cli/commands.h"
#include "cli/service_config.h"
#include "common/decimal.h"
#include "common/files.h"
#include "common/json_text.h"

namespace qv::cli {

namespace {

// Printed on any argument error; every subcommand returns 2 with it.
constexpr char kAuditUsage[] =
    "usage: qv-sign audit verify [FILE] [--checkpoint-key PEM]...\n"
    "       qv-sign audit list [--since TIME] [--document PATH] [--seal ID] [--json]\n"
    "       qv-sign audit show SEQ";

// Every error of this command exits with 2, leaving 1 for a trail that was checked and does not
// hold.
int failed(const std::string& text) {
  std::cerr << "qv-sign: " << text << '\n';
  return 2;
}

// The keys checkpoints are checked with: --checkpoint-key, else the instance's key beside the
// trail (or its public half).
common::Result<std::vector<crypto::Sm2Key>> checkKeys(const Options& options,
                                                      const std::string& trail) {
  // Keys given on the command line replace the lookup entirely. The fallback runs only when none
  // are given.
  std::vector<std::string> paths = options.Values("checkpoint-key");
  if (paths.empty()) {
    const std::string key = audit::KeyPathFor(trail);
    // Replaces the key path's last four characters, such as ".pem": "a/key.pem" becomes
    // "a/key.pub.pem".
    const std::string public_key = key.substr(0, key.size() - 4) + ".pub.pem";
    // The private key is preferred over its public half. With neither present the list stays
    // empty, and checkpoints go unchecked instead of the command failing.
    if (common::IsFileExists(key)) {
      paths.push_back(key);
    } else if (common::IsFileExists(public_key)) {
      paths.push_back(public_key);
    }
  }
  return audit::LoadCheckKeys(paths);
}

int verifyTrail(const Options& options) {
  // Positional 0 is "verify", so at most one trail path may follow it; without it the trail is
  // looked up from the service's configuration.
  if (options.positional.size() > 2) return failed(kAuditUsage);
  auto trail = options.positional.size() == 2 ? common::Result<std::string>(options.positional[1])
                                              : FindAuditTrail(options);
  if (!trail) return failed(trail.error().text);
  auto keys = checkKeys(options, *trail);
  if (!keys) return failed("cannot read a checkpoint key: " + keys.error().text);
  // A missing key is only a warning; the records are still checked.
  if (keys->empty()) {
    std::cerr << "qv-sign: no checkpoint key beside " << *trail
              << " and no --checkpoint-key: checkpoints cannot be checked\n";
  }
  auto check = audit::CheckTrail(*trail, *keys);
  if (!check) return failed(check.error().text);
  // A check that found no files means the path holds no trail. This is an error, not an empty
  // trail that holds.
  if (check->files.empty()) return failed(*trail + ": no such trail");
  std::cout << fmt::format(
      "{}: {} records in {} files, {} checkpoints; last seq {}, covered by a checkpoint up to seq "
      "{}\n",
      *trail, check->records, check->files.size(), check->checkpoints, check->last_seq,
      check->last_checkpointed_seq);
  for (const auto& note : check->notes) std::cout << "note: " << note << '\n';
  for (const auto& problem : check->problems) std::cout << "problem: " << problem << '\n';
  std::cout << (check->problems.empty() ? "the trail holds\n" : "the trail does not hold\n");
  // Exits 0 with no problem and 1 with any problem; notes alone never fail the trail.
  return check->problems.empty() ? 0 : 1;
}

// Yields a string field of a nested object, or "" when the object or field is missing or of
// another type. This way filters and columns read odd records without throwing.
std::string textAt(const nlohmann::ordered_json& record, const char* object, const char* key) {
  auto found = record.find(object);
  if (found == record.end() || !found->is_object()) return "";
  auto value = found->find(key);
  return value != found->end() && value->is_string() ? value->get<std::string>() : "";
}

std::string stringOf(const nlohmann::ordered_json& record, const char* key) {
  auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get<std::string>() : "";
}

int listRecords(const Options& options) {
  if (options.positional.size() != 1) return failed(kAuditUsage);
  auto trail = FindAuditTrail(options);
  if (!trail) return failed(trail.error().text);
  const std::string since = options.Value("since");
  const std::string document = options.Value("document");
  const std::string seal = options.Value("seal");
  // Times are ISO 8601 in UTC, so that text order is time order: "2026-12-17" takes the day.
  auto records = audit::ReadRecords(*trail, [&](const nlohmann::ordered_json& record) {
    // Each given filter must match, and an empty one passes every record. Time compares as text,
    // so a bare day keeps records from that day on.
    return (since.empty() || stringOf(record, "time") >= since) &&
           (document.empty() || textAt(record, "document", "location") == document) &&
           (seal.empty() || textAt(record, "seal", "id") == seal);
  });
  if (!records) return failed(records.error().text);
  // With --json, each matching record goes on its own line in compact form, and no table is
  // printed.
  if (options.Switch("json")) {
    for (const auto& record : *records) std::cout << common::MarshalJson(record) << '\n';
    return 0;
  }
  std::cout << fmt::format("{:>6}  {:<24}  {:<10}  {:<15}  {:<12}  {}\n", "SEQ", "TIME", "EVENT",
                           "OUTCOME", "SEAL", "DOCUMENT");
  for (const auto& record : *records) {
    std::string where = textAt(record, "document", "location");
    // A record with a target shows it after an arrow, e.g. "a.ofd -> b.ofd".
    if (const std::string target = stringOf(record, "target"); !target.empty()) {
      where += " -> " + target;
    }
    // A record without seq shows 0 in the first column.
    std::cout << fmt::format("{:>6}  {:<24}  {:<10}  {:<15}  {:<12}  {}\n",
                             record.value("seq", int64_t{0}), stringOf(record, "time"),
                             stringOf(record, "event"), stringOf(record, "outcome"),
                             textAt(record, "seal", "id"), where);
  }
  return 0;
}

int showRecord(const Options& options) {
  if (options.positional.size() != 2) return failed(kAuditUsage);
  auto seq = common::ParseDecimal(options.positional[1]);
  // Only numbers from 1 up are accepted; 0 and text are refused before the trail is read.
  if (!seq || *seq < 1)
    return failed("SEQ is a record's number, not \"" + options.positional[1] + "\"");
  auto trail = FindAuditTrail(options);
  if (!trail) return failed(trail.error().text);
  // Only records whose seq equals the number asked for are read, and the first is printed.
  auto records = audit::ReadRecords(
      *trail,
      [&](const nlohmann::ordered_json& record) { return record.value("seq", int64_t{0}) == *seq; },
      1);
  if (!records) return failed(records.error().text);
  if (records->empty()) return failed(fmt::format("no record {} in {}", *seq, *trail));
  // Printed with two-space indents; invalid UTF-8 is replaced instead of making dump throw.
  std::cout << records->front().dump(2, ' ', false,
                                     nlohmann::ordered_json::error_handler_t::replace)
            << '\n';
  return 0;
}

}  // namespace

int Audit(const Options& options) {
  // With no positional argument the action is empty, and the usage text is printed.
  const std::string action = options.positional.empty() ? "" : options.positional[0];
  if (action == "verify") return verifyTrail(options);
  if (action == "list") return listRecords(options);
  if (action == "show") return showRecord(options);
  return failed(kAuditUsage);
}

}  // namespace qv::cli
