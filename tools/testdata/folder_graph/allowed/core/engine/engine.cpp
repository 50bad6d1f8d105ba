#include "core/dns/forwarder.h"
#include "core/engine/port.h"
