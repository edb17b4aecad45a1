#pragma once
// The wavebreaker as its state screens and print sheets show it: which customer's items lie in
// which cell, how many of them are still expected, and where else the customer's items lie;
// and the filter of the cell sheets to print. The first version lists one entry per customer
// cell, the second one entry per location with the customers in it.
//
// Plain values, safe from any thread.
#include <cstdint>
#include <optional>
#include <vector>

#include "internal/models/views.h"
#include "lib/base/record.h"
#include "lib/null/null.h"

namespace models {

// ---- First version ---------------------------------------------------------------------------

// The first-version screen: the customer cells by cell number, then the customers found only on
// shelves by shelf number.
struct WavebreakerState {
  std::vector<WavebreakerCellState> Cells;
  std::int64_t CellCount = 0;                   // distinct cells holding items
  std::int64_t PlaceCount = 0;                  // distinct shelves holding items
  std::int64_t OnPlaceAndWavebreakerCount = 0;  // cell entries whose customer also has a shelf

  ULVO_RECORD(WavebreakerState,
              ULVO_FIELD(Cells, "cells"),
              ULVO_FIELD(CellCount, "cellCount"),
              ULVO_FIELD(PlaceCount, "placeCount"),
              ULVO_FIELD(OnPlaceAndWavebreakerCount, "onPlaceAndWavebreakerCount"));
};

// Which first-version entries a cell sheet prints. The first filter that applies decides:
// ready cells, cells whose customer also has a shelf, the listed cells ("3,5"), the range.
struct WavebreakerPrintFilter {
  null::String Cells;
  null::Int64 CellFrom;
  null::Int64 CellTo;
  null::Bool OnlyReady;
  null::Bool OnlyCellAndPlace;

  ULVO_RECORD(WavebreakerPrintFilter,
              ULVO_FIELD(Cells, "cells"),
              ULVO_FIELD(CellFrom, "cellFrom"),
              ULVO_FIELD(CellTo, "cellTo"),
              ULVO_FIELD(OnlyReady, "onlyReady"),
              ULVO_FIELD(OnlyCellAndPlace, "onlyCellAndPlace"));
};

// ---- Second version --------------------------------------------------------------------------

// One location: a wavebreaker cell, shelf, stock shelf or reserve shelf.
struct WavebreakerCell_t {
  null::String LocationName;
  null::String Barcode;
  null::Int64 Location_id;
  null::Int64 LocationType;
  std::int64_t CellItemsCount = 0;     // items at the location
  std::int64_t ExpectedCellCount = 0;  // those plus the customers' items still in incoming boxes

  ULVO_RECORD(WavebreakerCell_t,
              ULVO_FIELD(LocationName, "locationName"),
              ULVO_FIELD(Barcode, "barcode"),
              ULVO_FIELD(Location_id, "locationId"),
              ULVO_FIELD(LocationType, "locationType"),
              ULVO_FIELD(CellItemsCount, "cellItemsCount"),
              ULVO_FIELD(ExpectedCellCount, "expectedCellCount"));
};

// A customer at a location, with the shelves that hold more of the customer's items.
struct WavebreakerCellUser_t {
  null::String UserId;
  null::String UserName;  // masked when names are hidden or missing
  std::vector<WavebreakerCell_t> OtherPlaces;
  null::Bool IsCourier;

  ULVO_RECORD(WavebreakerCellUser_t,
              ULVO_FIELD(UserId, "userId"),
              ULVO_FIELD(UserName, "userName"),
              ULVO_FIELD(OtherPlaces, "otherPlaces"),
              ULVO_FIELD(IsCourier, "isCourier"));
};

// A location with its customers; the location's keys stand beside "users".
struct WavebreakerCellData_t {
  std::vector<WavebreakerCellUser_t> Users;
  WavebreakerCell_t Cell;

  ULVO_RECORD(WavebreakerCellData_t,
              ULVO_FIELD(Users, "users"),
              ULVO_EMBED(Cell));
};

// The second-version screen: every location of the four kinds, by type (reserve, stock, cell,
// shelf) and then by number; null when the office holds no item at any of them.
struct WavebreakerStateV2 {
  std::optional<std::vector<WavebreakerCellData_t>> Cells;
  std::int64_t CellCount = 0;                   // wavebreaker cells
  std::int64_t PlaceCount = 0;                  // shelves
  std::int64_t StockCount = 0;                  // stock shelves
  std::int64_t ReservCount = 0;                 // reserve shelves
  std::int64_t OnPlaceAndWavebreakerCount = 0;  // all four together

  ULVO_RECORD(WavebreakerStateV2,
              ULVO_FIELD(Cells, "cells"),
              ULVO_FIELD(CellCount, "cellCount"),
              ULVO_FIELD(PlaceCount, "placeCount"),
              ULVO_FIELD(StockCount, "stockCount"),
              ULVO_FIELD(ReservCount, "reservCount"),
              ULVO_FIELD(OnPlaceAndWavebreakerCount, "onPlaceAndWavebreakerCount"));
};

}  // namespace models

// Their JSON tables are compiled once, in wavebreaker.cpp.
ULVO_RECORD_EXTERN(models::WavebreakerState)
ULVO_RECORD_EXTERN(models::WavebreakerPrintFilter)
ULVO_RECORD_EXTERN(models::WavebreakerCell_t)
ULVO_RECORD_EXTERN(models::WavebreakerCellUser_t)
ULVO_RECORD_EXTERN(models::WavebreakerCellData_t)
ULVO_RECORD_EXTERN(models::WavebreakerStateV2)
