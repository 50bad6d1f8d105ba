#pragma once

#include "core/engine/port.h"
