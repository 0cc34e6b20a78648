// ffspack try SETUP.EXE: runs an installer under Wine in a throw-away
// prefix (try-harness/wine-run.h; the script try.sh beside the stubs makes
// the prefix), then reports what it wrote, what its removal left, and both
// exit codes (try-harness/report.h).
#pragma once

#include "packer/ffspack-args.h"

#include <string>
#include <vector>

#include "packer/ffspack-io.h"
#include "try-harness/report.h"

int commandTry(const ParsedArgs& args, ToolIo& io);
