// The FTP client components: TCustomFtpCli (types, the client core with its commands, data connection
// and high-level requests) and the blocking TFtpClient.
#pragma once

#include "netclients/FtpSrvT.h"
#include "netclients/ftp/FtpTypes.h"
#include "netclients/ftp/FtpClientCore.h"
#include "netclients/ftp/BlockingClient.h"
