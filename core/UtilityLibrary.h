// The utility library: every helper of the core in one include.
#pragma once

#include "core/FileRetry.h"
#include "core/Folders.h"
#include "core/Matching.h"
#include "core/Qxdlgsrc.h"
#include "core/Reporting.h"
#include "core/Startup.h"
#include "core/SystemHelpers.h"
#include "core/TextHelpers.h"
