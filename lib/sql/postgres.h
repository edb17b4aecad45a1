#pragma once
// The PostgreSQL driver over libpq, registered as "postgres" and "pgx".
//
// Data source: a libpq connection string or URI ("postgres://user:pass@host:5432/db?sslmode=disable").
// Parameters are sent as text with their types left to the server ($1, $2, ...); a time is sent
// with its offset, bytes as bytea. Columns come back by type: bool as a flag, int2/4/8 as
// integers, float4/8 as doubles, numeric as its decimal text, date and timestamps as times,
// bytea as bytes, json, arrays and everything else as text.
//
// A server error reads "ERROR: <message> (SQLSTATE <code>)" and carries the server's detail line
// as the error's Detail(). Cancelling the caller's context cancels the running statement.
//
// A connection is opened without blocking: it gives up with "connect: <cause>" when the caller's
// context ends or after the connection text's connect_timeout (seconds; 10 when absent, none
// when 0), so a server that accepts and never answers cannot hold a call or its pool.

namespace sql {

// Registers the driver under both names; call once at start-up before opening pools.
void RegisterPostgres();

}  // namespace sql
