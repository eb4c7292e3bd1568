// The FTP client component TCustomFtpCli: types, the client core with its commands, data connection and
// high-level requests.
#pragma once

#include "netclients/FtpSrvT.h"
#include "netclients/ftp/FtpTypes.h"
#include "netclients/ftp/FtpClientCore.h"
