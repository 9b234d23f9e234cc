// The config file: settings a user wants on every run, under the same names as the long
// options, so that a line of it reads as the option it stands for:
//
//   # a comment (a line whose first character past its spaces is '#' or ';')
//   [common]              every command's: module, quiet, stats
//   quiet = true
//   [render]              a command's own: [render], [snapshot], [play]
//   size = 1080p
//   overlay = {artist} - {title}
//
// A switch takes true or false (yes/no, on/off, 1/0); a value may be put in double quotes to
// keep the spaces at its ends. Lines before any [section] are [common]'s. Every line of the
// file is checked on every run, whatever the command, and the first that is wrong is refused
// as "FILE:LINE: reason". The command line wins over the file; the file over the defaults.
#pragma once

#include <string>

#include "options.h"

// The user's config file: $XDG_CONFIG_HOME/vorthane/config, or ~/.config/vorthane/config
// when XDG_CONFIG_HOME is unset, empty or not absolute (as the XDG base directory rules say);
// on Windows %APPDATA%\vorthane\config. "" when there is no folder to look in.
std::string optionsConfigPath();

// Reads and checks the file at `path`, taking [common]'s settings and `command`'s section's
// into `options` (and onto its `passOn` for a batch's renders), and noting every setting of
// every section in `options->settings`. A file that does not exist is no error unless
// `required` (--config FILE). HOST_OK, or HOST_USAGE with one line on stderr.
int optionsReadConfig(Options* options, Command command, const char* path, bool required);
