// The installation actions (see install.h); their handlers land here.
#include "installer/install.h"
