#include "server/http/routes.h"

namespace qv::http {

// The document routes answer the bare envelope until the package handle is in place.
void openOfdFile(Exchange& exchange) { exchange.ParseForm(); }
void closeOfdFile(Exchange& exchange) { exchange.ParseForm(); }
void saveOfdFile(Exchange& exchange) { exchange.ParseForm(); }
void download(Exchange& exchange) { exchange.ParseForm(); }
void readOfdFile(Exchange& exchange) { exchange.ParseForm(); }
void writeOfdFile(Exchange& exchange) { exchange.ParseForm(); }

}  // namespace qv::http
