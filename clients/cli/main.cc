// qv-sign: seals OFD documents through a qv-signature service from the command line.

#include <curl/curl.h>

#include <iostream>

#include "cli/commands.h"
#include "cli/service_config.h"
#include "common/application_dir.h"

namespace {

// Printed after a parse failure, after an unknown command, and for help; only help exits with
// status 0, the other two with 2.
constexpr char kUsage[] =
    "usage: qv-sign COMMAND [ARGUMENTS] [--server URL] [--key KEY] [--config PATH] [--json]\n"
    "  providers                         the service's seal providers\n"
    "  seals PROVIDER [--save-images DIR]  a provider's seals (id, name, size in mm)\n"
    "  sign IN.ofd --provider P --seal ID (--page ID --x MM --y MM | --at-text TEXT\n"
    "       [--match N] | --cross-page) [--doc N] [--out OUT.ofd | --in-place]\n"
    "                                    seals a document (IN may be an http:// address);\n"
    "                                    --at-text centres the seal on the Nth place (the\n"
    "                                    first by default) where TEXT stands;\n"
    "                                    OUT defaults to IN-signed.ofd beside IN\n"
    "  find DOCUMENT TEXT                where TEXT stands: page, box in mm, its line\n"
    "  entries DOCUMENT                  the entries of a document's package\n"
    "  read DOCUMENT ENTRY [--out FILE]  one entry\n"
    "  write DOCUMENT ENTRY (--from FILE | --text TEXT) (--out OUT.ofd | --in-place)\n"
    "  verify DOCUMENT.ofd [--doc N] [--certificate CERT] [--trust FILE|DIR]...\n"
    "       [--intact-is-enough]         checks every signature of every document of a local\n"
    "                                    package, with no seal provider: trusted, intact (not\n"
    "                                    trusted here), invalid or indeterminate, with the\n"
    "                                    checks that failed; the anchors are the config's\n"
    "                                    [verify] section and each --trust (PEM or DER files,\n"
    "                                    or folders of them); CERT verifies signatures that\n"
    "                                    carry no certificate; --json gives the report. Exit\n"
    "                                    status 0 only when every signature is trusted (or\n"
    "                                    intact, with --intact-is-enough)\n"
    "  audit verify [FILE] [--checkpoint-key PEM]...\n"
    "                                    checks the service's audit trail (the config's\n"
    "                                    [audit] file, or FILE): the chain, seq without gaps,\n"
    "                                    the checkpoints (the key beside the trail, or PEM),\n"
    "                                    an end cut after the last one; exit status 1 if not\n"
    "  audit list [--since TIME] [--document PATH] [--seal ID] [--json]\n"
    "                                    the records as a table, newest last\n"
    "  audit show SEQ                    one record in full\n"
    "--server and --key default to what the service's config.toml says: the file named by\n"
    "--config, else config.toml beside qv-sign, else ~/.config/qv-signature/config.toml;\n"
    "without one, http://127.0.0.1:8099 and the service's built-in key.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace qv;
  // Recorded before anything else runs, because the configuration search and the audit trail's
  // relative path both resolve against the program's directory; the argc check covers an empty
  // argument vector.
  common::SetInvocationPath(argc > 0 ? argv[0] : "");
  auto options = cli::ParseOptions(argc, argv);
  // ParseOptions takes argv[1] as the command without looking at it, so "--help" and "-h" arrive
  // here as commands. A bare "qv-sign" fails parsing ("no command given") and exits 2.
  if (!options || options->command == "help" || options->command == "--help" ||
      options->command == "-h") {
    if (!options) std::cerr << "qv-sign: " << options.error().text << '\n';
    std::cerr << kUsage;
    return options ? 0 : 2;
  }
  // A local check: no service, no provider.
  if (options->command == "verify") return cli::Verify(*options);
  // Both local commands return before FindService and curl_global_init, so they need neither a
  // service endpoint nor libcurl.
  if (options->command == "audit") return cli::Audit(*options);
  // This fails only when the configuration file cannot be read or decoded. That check comes before
  // the command name is matched, so an unknown command under a broken configuration reports the
  // configuration error.
  const auto service = cli::FindService(*options);
  if (!service) {
    std::cerr << "qv-sign: " << service.error().text << '\n';
    return 2;
  }
  // libcurl is initialised once, ahead of the client and any request, and only for the commands
  // that reach the service.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // One client, holding the endpoint's URL and argument key, is passed by const reference to
  // whichever command runs.
  const cli::ApiClient api(service->url, service->key);
  const std::string& command = options->command;
  if (command == "providers") return cli::Providers(*options, api);
  if (command == "seals") return cli::Seals(*options, api);
  if (command == "sign") return cli::Sign(*options, api);
  if (command == "entries") return cli::Entries(*options, api);
  if (command == "read") return cli::Read(*options, api);
  if (command == "find") return cli::FindText(*options, api);
  if (command == "write") return cli::Write(*options, api);
  // Reached only after a service was found, so an unknown command still exits 2 with the usage
  // text.
  std::cerr << "qv-sign: unknown command " << command << '\n' << kUsage;
  return 2;
}
