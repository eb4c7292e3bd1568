// SMTP client components: the asynchronous client with its login and message composition,
// attachments and HTML mail, and the blocking and TLS forms.
#pragma once

#include "netclients/smtp/SmtpTypes.h"
#include "netclients/smtp/SmtpAuth.h"
#include "netclients/smtp/SmtpMessage.h"
#include "netclients/smtp/SmtpClient.h"
#include "netclients/smtp/SmtpCli.h"
#include "netclients/smtp/SmtpSync.h"
#include "netclients/smtp/SmtpHtml.h"
