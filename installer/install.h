// The installation actions: the commands that change the machine (FILE
// LIST, BRAND LIST and INSTALL with the product's files and their brand,
// the uninstaller image, DONE with the uninstall entry, CREATE GROUP and
// ADD ITEM with the shortcuts, EXECUTE, OLE and REGISTER). None is handled
// yet: the keyword table marks them, so a script using one stops as an
// unknown command.
#pragma once
