#pragma once

#include "cli/api_client.h"
#include "cli/options.h"

namespace qv::cli {

// Each command prints its result on standard output and its failures, explained, on standard
// error; it answers the process's exit status.
int Providers(const Options& options, const ApiClient& api);
int Seals(const Options& options, const ApiClient& api);
int Sign(const Options& options, const ApiClient& api);
int Entries(const Options& options, const ApiClient& api);
int Read(const Options& options, const ApiClient& api);
int FindText(const Options& options, const ApiClient& api);
int Write(const Options& options, const ApiClient& api);
// Local: checks every signature of a package file, with no seal provider.
int Verify(const Options& options);
// qv-sign audit (verify [FILE] | list [filters] | show SEQ): the audit trail, read locally.
int Audit(const Options& options);

}  // namespace qv::cli
