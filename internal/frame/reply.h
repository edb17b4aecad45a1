#pragma once
// The replies every handler ends with: WriteJson for a success, WriteError for a failure. Both
// write "<", ">" and "&" inside JSON strings as \u003c, \u003e and \u0026.
//
// WriteError hides the raw text of database and remote-service failures behind a fixed user
// text of the failure's class, keeping the raw text in `debug` for the developers. Apart from
// 401 and 407, which go out as plain text with that status so that the browser application
// signs in again, a failure is answered with status 200 and the code inside the JSON object:
// the application reads `error.code`, not the HTTP status.
//
// Free functions without state; the class table is compiled once on first use and only read
// afterwards. Safe from any thread; one reply per request.
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/record.h"
#include "lib/http/http.h"

namespace frame {

// The member of the JSON error object.
struct Error_t {
  std::int64_t Code = 0;  // the code the handler passed (400 mostly, or a remote status)
  std::string Message;    // the class text, or the error text when it falls into no class
  std::string Debug;      // the error text as passed
  std::string Ref;        // the name of the request's log; empty when it carries none
  ULVO_RECORD(Error_t, ULVO_FIELD(Code, "code"), ULVO_FIELD(Message, "message"), ULVO_FIELD(Debug, "debug"),
              ULVO_FIELD(Ref, "ref"));
};

// The JSON error object: {"error":{...}}.
struct ErrorModel_t {
  Error_t Error;
  ULVO_RECORD(ErrorModel_t, ULVO_FIELD(Error, "error"));
};

// The class tags and their user texts.
inline constexpr std::string_view kErrDb = "ERR_DB";
inline constexpr std::string_view kErrApi = "ERR_API";
inline constexpr std::string_view kErrDbText = "Ошибка при взаимодействии с базой данных";
inline constexpr std::string_view kErrApiText = "Ошибка при взаимодействии с сервисом";

// The class tag of an error text (case is ignored): ERR_DB for a failed database connection, a
// full server or a locked SQLite file, ERR_API for a text holding an http:// or https:// URL;
// `def` when the text falls into no class.
std::string WhatTag(std::string_view text, std::string_view def);

// The failure reply. Codes 401 and 407: plain text with that status and the user text.
// Every other code: status 200, "Content-Type: application/json" and the error object followed
// by a line end. A write error of the reply is not reported.
void WriteError(http::ResponseWriter& w, const http::Request& r, std::string_view text, std::int64_t code);
inline void WriteError(http::ResponseWriter& w, const http::Request& r, const base::Error& err, std::int64_t code) {
  WriteError(w, r, err.Text(), code);
}

// A plain-text reply: the status, "Content-Type: text/plain; charset=utf-8" and the text
// followed by a line end.
void WriteText(http::ResponseWriter& w, std::string_view text, int code);

// Writes an already encoded JSON value as a success reply (status 200, content type, line end).
// A failed encoding (`json` holds an error) writes no body; it is not reported further.
void WriteJsonText(http::ResponseWriter& w, const base::Result<std::string>& json);

// The success reply: the value as JSON (records, lists, nullable values, anything ToJson takes).
template <class V>
void WriteJson(http::ResponseWriter& w, const http::Request&, const V& value) {
  WriteJsonText(w, base::ToJson(value));
}

// The success reply of the routes that answer JSON without a content type: the value as JSON
// and a line end, status 200; a value that does not encode writes nothing.
template <class V>
void WriteJsonDirect(http::ResponseWriter& w, const V& value) {
  auto json = base::ToJson(value);
  if (json) (void)w.Write(*json + "\n");
}

}  // namespace frame
