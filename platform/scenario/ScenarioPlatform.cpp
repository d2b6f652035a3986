#include "platform/scenario/ScenarioPlatform.h"

#include <utility>

#include "platform/scenario/ScenarioMembers.h"

namespace platform::dxe::scenario {
namespace {

void ReadMeasurement(const JsonValue &v, Scenario &s) {
  Members m(v, "\"measurement\"", {"installed", "tcg-protocol", "measure-gpt"});
  ScenarioMeasurement out;
  out.serviceAtStart = InstalledAtStart(m);
  out.tcgProtocol = m.Bool("tcg-protocol", false);
  if (m.Get("measure-gpt") != nullptr) out.measureGpt = m.Bool("measure-gpt", false);
  s.measurement = out;
}

void ReadSecureBoot(const JsonValue &v, Scenario &s, const ScenarioFiles &files) {
  Members m(v, "\"secure-boot\"", {"db", "dbx", "dbt", "secure-boot", "audit-mode", "signature-service"});
  ScenarioSecureBoot out;
  static const std::pair<const char *, SecureBootDatabase> kDatabases[] = {
      {"db", SecureBootDatabase::Db}, {"dbx", SecureBootDatabase::Dbx}, {"dbt", SecureBootDatabase::Dbt}};
  for (const auto &[key, database] : kDatabases) {
    const JsonValue *list = m.Get(key);
    if (list == nullptr) continue;
    for (const auto &item : ArrayOf(*list, std::string("\"") + key + "\"").items) {
      const std::string name = Members::AsString(item, key);
      const std::vector<uint8_t> content = files.ReadFile(item, name, "database file");
      try {
        out.variables.AddFile(database, content);
      } catch (const SecureBootFileError &e) {
        Refuse(item, std::string(key) + " file " + name + " refused at offset " + std::to_string(e.Offset()) + ": " +
                         e.Reason());
      }
      out.files.emplace_back(database, name);
    }
  }
  out.secureBoot = m.Bool("secure-boot", true);
  out.auditMode = m.Bool("audit-mode", false);
  out.signatureService = m.Bool("signature-service", true);
  out.variables.SetSecureBoot(out.secureBoot ? 1 : 0);
  out.variables.SetAuditMode(out.auditMode ? 1 : 0);
  s.secureBoot = std::move(out);
}

void ReadFlashAreas(const JsonValue &v, Scenario &s) {
  Members m(v, "\"flash-areas\"", {"publish", "areas"});
  std::string publish = m.OptString("publish").value_or("hob");
  if (publish == "hob")
    s.publish = RecordPublish::Hob;
  else if (publish == "table")
    s.publish = RecordPublish::Table;
  else if (publish == "none")
    s.publish = RecordPublish::None;
  else
    Refuse(m.Need("publish"), "\"publish\" must be \"hob\", \"table\" or \"none\", not \"" + publish + "\"");
  if (const JsonValue *areas = m.Get("areas")) {
    for (const auto &item : ArrayOf(*areas, "\"areas\"").items) {
      Members a(item, "a flash area", {"name", "base", "size", "trusted"});
      ScenarioArea area;
      area.name = a.Guid("name");
      area.base = Members::AsNumber(a.Need("base"), "base", UINT64_MAX);
      area.size = static_cast<uint32_t>(Members::AsNumber(a.Need("size"), "size", UINT32_MAX));
      area.trusted = a.Bool("trusted", false);
      s.areas.push_back(area);
    }
  }
  if (s.areas.size() > 1000) Refuse(v, "more than 1000 flash areas");
}

void ReadPolicy(const JsonValue &v, Scenario &s) {
  Members m(v, "\"device-path-policy\"", {"deny", "installed"});
  if (const JsonValue *deny = m.Get("deny"))
    for (const auto &p : ArrayOf(*deny, "\"deny\"").items) s.deny.push_back(ParsePath(p, "deny"));
  s.policyAtStart = InstalledAtStart(m);
}

}  // namespace

void ReadPlatform(const JsonValue &v, Scenario &s, ScenarioIds &ids, const ScenarioFiles &files) {
  Members p(v, "\"platform\"",
            {"flash-areas", "volumes", "devices", "device-path-policy", "status-code", "measurement", "secure-boot"});
  if (const JsonValue *fa = p.Get("flash-areas")) ReadFlashAreas(*fa, s);
  if (const JsonValue *m = p.Get("measurement")) ReadMeasurement(*m, s);
  if (const JsonValue *sb = p.Get("secure-boot")) ReadSecureBoot(*sb, s, files);
  if (const JsonValue *vols = p.Get("volumes")) ReadVolumes(*vols, s, ids);
  if (const JsonValue *devs = p.Get("devices")) ReadDevices(*devs, s, ids, files);
  if (const JsonValue *pol = p.Get("device-path-policy")) ReadPolicy(*pol, s);
  s.statusCodeAtStart = p.Bool("status-code", true);
}

}  // namespace platform::dxe::scenario
