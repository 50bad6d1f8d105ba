#pragma once

#include "core/apart/apart.h"
