// ffspack new DIR: a starter product, a commented script and the files it
// names, that builds as it is.
#pragma once

#include "packer/ffspack-args.h"

#include <string>
#include <vector>

#include "packer/ffspack-io.h"

int commandNew(const ParsedArgs& args, ToolIo& io);
