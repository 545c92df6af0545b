// The RAR helper's process entry: the program starts it for every RAR
// archive it unpacks (src/rar_helper.h).
#include "rar_helper.h"

int main(int argc, char** argv) { return tallyvane::rar_helper_main(argc, argv); }
