/*
 * Builds the table that maps each exact request path to its handler and to the guard message
 * Router::Dispatch logs when that handler raises a failure. Each message carries one "{}" for the
 * failure's text.
 */
#include "server/http/routes.h"

namespace qv::http {

// A path missing from this table gets the router's plain 404, so a new handler needs an entry here
// as well as its declaration in routes.h.
std::map<std::string, Route, std::less<>> MakeRouteTable() {
  return {
      {"/open", {"open ofd file exception({})", openOfdFile}},
      {"/close", {"close ofd file exception({})", closeOfdFile}},
      {"/save", {"save ofd file exception({})", saveOfdFile}},
      // /download shares the guard message of /save.
      {"/download", {"save ofd file exception({})", download}},
      {"/read", {"read ofd file exception({})", readOfdFile}},
      {"/write", {"write ofd file exception({})", writeOfdFile}},
      {"/oesList", {"get OES list exception({})", getOESList}},
      {"/sealList", {"get seal list exception({})", getSealList}},
      {"/signSeal", {"sign seal exception({})", signSeal}},
      {"/signProgress", {"get sign progress exception({})", getSignProgress}},
      {"/signStatus", {"get sign status exception({})", getSignStatus}},
      {"/signatures", {"check signatures exception({})", listSignatures}},
      {"/findText", {"find text exception({})", findText}},
      {"/pages", {"list pages exception({})", listPages}},
      {"/viewCopy", {"view copy exception({})", viewCopy}},
      {"/auditList", {"list audit exception({})", listAudit}},
  };
}

}  // namespace qv::http
