// The FTP client components: TCustomFtpCli, the blocking TFtpClient and TSslFtpClient (FTP over TLS).
#pragma once

#include "netclients/FtpSrvT.h"
#include "netclients/ftp/FtpTypes.h"
#include "netclients/ftp/FtpClientCore.h"
#include "netclients/ftp/BlockingClient.h"
#include "netclients/ftp/SslFtpClient.h"
