// A network stack library whose entry hands out no stack, for the loader's
// tests.
#include "qoe_net.h"

extern "C" __attribute__((visibility("default"))) qoe::NetStack* QOE_NET_Stack() { return nullptr; }
