// The SMTP client components: the asynchronous client, attachments and HTML mail, blocking and TLS forms.
#pragma once

#include "netclients/smtp/SmtpTypes.h"
#include "netclients/smtp/SmtpAuth.h"
#include "netclients/smtp/SmtpMessage.h"
#include "netclients/smtp/SmtpClient.h"
#include "netclients/smtp/SmtpCli.h"
#include "netclients/smtp/SmtpSync.h"
#include "netclients/smtp/SmtpHtml.h"
