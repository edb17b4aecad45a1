-- Refuses a stock write (?1: the elements as a JSON array). Only the first row counts: an element
-- without an item number, then an item put into the return box it already lies in, then an item
-- put on a shelf or wavebreaker cell for the eleventh time today (UTC), this write's own
-- placements counted.
with elements(ord, shk_id, location_id, location_type_id, is_deleted) as (
    select j.key,
           j.value ->> 'shk_id',
           nullif(j.value ->> 'location_id', 0),
           nullif(j.value ->> 'location_type_id', 0),
           coalesce(j.value ->> 'is_deleted', 0)
      from json_each(?1) j
),
placements(ord, shk_id, nth) as (
    select e.ord, e.shk_id, row_number() over (partition by e.shk_id order by e.ord)
      from elements e
     where e.location_type_id in (3, 6)
       and e.is_deleted = 0
       and e.shk_id is not null
),
refusals(kind, ord, text) as (
    -- The stock's row id would silently invent a number for an item without one.
    select 0, e.ord, 'NOT NULL constraint failed: sio.shk_id'
      from elements e
     where e.shk_id is null
    union all
    select 1, e.ord, 'ШК ' || e.shk_id || ' уже находится в коробке ' || e.location_id || '.'
      from elements e
      join sio s on s.shk_id = e.shk_id and s.location_id = e.location_id and s.location_type_id = e.location_type_id
     where e.location_type_id = 2
    union all
    -- The write counts each of its own placements too, so an item listed several times uses
    -- up the day's placements in list order.
    select 2, p.ord, 'Превышен лимит раскладки ШК ' || p.shk_id || ' на полку за сутки.'
      from placements p
      left join hist_shk_on_place_cnt c on c.dt = date('now') and c.shk_id = p.shk_id
     where coalesce(c.cnt, 0) + p.nth > 10
)
select text
  from refusals
 order by kind, ord
