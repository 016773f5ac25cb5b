/* SPDX-License-Identifier: MIT */
// What the checks that load the plug-in use: the configuration spy, the
// instance driver and the frames of a case.
#pragma once

#include "config_spy.h"
#include "driver.h"
#include "frames.h"
