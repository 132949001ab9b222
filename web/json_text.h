#ifndef FIREWALL_PANEL_WEB_JSON_TEXT_H_
#define FIREWALL_PANEL_WEB_JSON_TEXT_H_

#include <string>
#include <string_view>

#include <httplib.h>

// JSON answers written straight as text, for answers so large that building a document first
// costs more than the work behind them (the rule listing of a long chain). The text is the one
// send_json would give for the same document: the caller writes members sorted by name, and
// strings are escaped as send_json escapes them, non-ASCII as \u escapes.

// Appends `text`, which must be valid UTF-8, as a JSON string, quotes included. (A byte that
// is not valid UTF-8 would become \ufffd.)
void append_json_string(std::string& out, std::string_view text);

// Answers with `json_text`, which the caller has written in the form above.
void send_json_text(httplib::Response& response, int status, const std::string& json_text);

#endif  // FIREWALL_PANEL_WEB_JSON_TEXT_H_
