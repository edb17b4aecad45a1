-- Refuses a sale (?1: transaction id, ?2: customer, ?4: the items as a JSON array, ?5: the bags
-- as a JSON array or null). Only the first row counts, in the order of the kinds below and, within
-- a kind, in list order. Elements that are not JSON objects (a null bag list) are no elements.
-- A missing value makes its whole text NULL, which the check reports as the refusal "null".
with items(ord, shk_id, payment_type_id, cancel_reason_id) as (
    select j.key,
           j.value ->> 'shk_id',
           j.value ->> 'payment_type_id',
           j.value ->> 'cancel_reason_id'
      from json_each(?4) j
     where j.type = 'object'
),
bags(ord, nm_id, payment_type_id, force) as (
    select j.key,
           j.value ->> 'nm_id',
           j.value ->> 'payment_type_id',
           j.value ->> 'force'
      from json_each(?5) j
     where j.type = 'object'
),
-- The customer's items on a shelf or a wavebreaker cell.
on_hand as (
    select i.ord, i.shk_id, i.cancel_reason_id, s.rid, s.cancel_dt, s.return_dt
      from items i
      join sio s on s.shk_id = i.shk_id and s.user_id = ?2 and s.location_type_id in (3, 6)
),
-- What the sale would sell: items not refused, still in stock and neither cancelled nor returned.
sold as (
    select h.ord, h.shk_id, h.rid
      from on_hand h
     where h.cancel_reason_id is null
       and h.cancel_dt is null
       and h.return_dt is null
       and h.rid is not null
),
refusals(kind, ord, text) as (
    select 1, 0, 'Не передан идентификатор транзакции.'
     where ?1 is null
    union all
    -- A sale already recorded under this transaction id is a retry (the browser did not see the
    -- answer): recording it again would sell its bags twice and tell the server twice. The
    -- expression is the one the history's index is built on, so the look-up reads the index.
    select 1, 1, 'Данные на экране устарели. Обновите страницу!'
     where exists (select 1
                     from hist_sale_tran_create h
                    where (case when json_valid(h.data) then json_extract(h.data, '$.tran_uid') end) = ?1)
    union all
    select 2, i.ord, 'У ШК ' || i.shk_id || ' неверный тип оплаты.'
      from items i
     where i.payment_type_id > 0
       and not exists (select 1 from payment_type pt where pt.payment_type_id = i.payment_type_id)
    union all
    select 3, b.ord, 'У пакета с номенклатурой ' || b.nm_id || ' неверный тип оплаты.'
      from bags b
     where b.payment_type_id > 0
       and not exists (select 1 from payment_type pt where pt.payment_type_id = b.payment_type_id)
    union all
    select 4, i.ord,
           'ШК ' || i.shk_id || ' не найден в офисе у клиента ' || ?2 || '.'
      from items i
     where not exists (select 1 from on_hand h where h.ord = i.ord)
    union all
    -- One item per order position may be sold; the others are duplicates the staff must refuse.
    select 5, r.ord,
           'Среди следующих ШК можно выкупить только один: ' ||
           (select group_concat(x.shk_id, ',')
              from (select d.shk_id from sold d where d.rid = r.rid order by d.ord) x) ||
           '. Остальные дубли. Проставьте им отказ.'
      from (select d.rid, min(d.ord) as ord from sold d group by d.rid having count(*) > 1) r
    union all
    -- One unit of each bag article per sale.
    select 6, 0, 'Превышен лимит продажи пакетов (1 шт для одного типа).'
     where exists (select 1
                     from bags b
                    where b.nm_id in (144376875, 144377664, 144377946, 157080896)
                    group by b.nm_id
                   having count(*) > 1)
    union all
    -- Bags alone are sold only to a customer who bought something here today (UTC), unless forced.
    select 7, 0, 'Продажа пакетов возможна, только если клиент сегодня делал покупку на данном ПВЗ.'
     where exists (select 1 from bags b where b.force is not 1)
       and not exists (select 1 from items)
       and not exists (select 1 from hist_saled h where h.user_id = ?2 and h.log_dt >= date('now'))
)
select text
  from refusals
 order by kind, ord
