// ffspack new DIR: a starter product, a commented script and the files it
// names, that builds as it is.
#pragma once

#include <string>
#include <vector>

#include "packer/ffspack-io.h"

int commandNew(const std::vector<std::string>& args, ToolIo& io);
