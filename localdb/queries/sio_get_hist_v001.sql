-- The history of an item in the office: the rows of item ?1, then those of item code ?2, then
-- those written on the UTC day of moment ?3 (a row that matches twice is listed twice), each
-- with a description of the step that wrote it. "present" rows are the item's states,
-- "deleted" rows its removals.
with picked as (
    select 1 as part, h.* from hist_sio h where h.shk_id = ?1
    union all
    select 2, h.* from hist_sio h where h.qx_item = ?2
    union all
    select 3, h.* from hist_sio h where h.log_date = date(?3)
),
marked as (
    select p.*,
           coalesce(p.is_deleted, 0) = 0 as present,
           p.is_deleted = 1 as deleted
      from picked p
)
select m.shk_id,
       m.qxsticker_id,
       m.log_dt as dt,
       m.employee_id,
       m.location_id,
       m.location_type_id,
       case
           when m.context like '%tb_io_set%' and m.present and m.location_type_id = 1
               then 'Прием коробки ' || m.location_id
           when m.context like '%import%' and m.present and m.location_type_id = 1
               then 'Синхронизация (прием коробки ' || m.location_id || ')'
           when m.context like '%sale_tran_create%' and m.present and m.location_type_id in (3, 6)
                and m.cancel_dt is not null and m.cancel_type = 3
               then 'Отказ клиента'
           when m.context like '%import%' and m.present and m.location_type_id in (3, 6)
                and m.cancel_dt is not null and m.cancel_type = 3
               then 'Синхронизация (отказ клиента)'
           when m.context like '%sio_set%' and m.present and m.location_type_id = 10
               then 'Раскладка на складскую полку'
           when m.context like '%import%' and m.present and m.location_type_id = 10
               then 'Синхронизация (раскладка на складскую полку)'
           when m.context like '%sio_set%' and m.present and m.location_type_id = 11
               then 'Резервирование на складской полке'
           when m.context like '%import%' and m.present and m.location_type_id = 11
               then 'Синхронизация (резервирование на складской полке)'
           when m.context like '%sio_set%' and m.present and m.location_type_id in (3, 6)
               then 'Раскладка на полку/волнорез'
           when m.context like '%import%' and m.present and m.location_type_id in (3, 6)
               then 'Синхронизация (раскладка на полку/волнорез)'
           when m.context like '%sio_set%' and m.present and m.location_type_id = 4
               then 'Выдача курьеру'
           when m.context like '%import%' and m.present and m.location_type_id = 4
               then 'Синхронизация (выдача курьеру)'
           when m.context like '%sio_set%' and m.present and m.location_type_id = 2
               then 'Помещение в возвратную коробку ' || m.location_id
           when m.context like '%import%' and m.present and m.location_type_id = 2
               then 'Синхронизация (помещение в возвратную коробку ' || m.location_id || ')'
           when m.context like '%sale_tran_create%' and m.deleted and m.delete_type = 1
               then 'Выдача клиенту'
           when m.context like '%import%' and m.deleted and m.delete_type = 1 and m.location_type_id = 4
               then 'Синхронизация (выдача клиенту курьером)'
           when m.context like '%import%' and m.deleted and m.delete_type = 1
               then 'Синхронизация (выдача клиенту)'
           when m.context like '%sio_not_found%' and m.deleted and m.delete_type in (2, 8)
               then 'Удаление, не найдено при продаже'
           when m.context like '%import%' and m.deleted and m.delete_type in (2, 8)
               then 'Синхронизация (удаление, не найдено при продаже)'
           when m.context like '%import%' and m.deleted and m.delete_type = 16
               then 'Синхронизация (удаление, не найдено в таре ' || m.location_id || ' при приемке)'
           when m.context like '%tb_in_finish_unpacking%' and m.deleted and m.delete_type = 16
               then 'Удаление, не найдено в таре ' || m.location_id || ' при приемке'
           when m.context like '%import%' and m.present and m.location_type_id = 7
               then 'Синхронизация (приемка тары ' || m.location_id || ' на воротах склада)'
           when m.context like '%import%' and m.deleted and m.location_type_id in (2, 7) and m.delete_type = 14
               then 'Синхронизация (удаление, приемка вещи на складе)'
           when m.context like '%import%' and m.deleted and m.location_type_id in (2, 7) and m.delete_type = 15
               then 'Синхронизация (удаление, не найдено в таре ' || m.location_id || ' при приемке на складе)'
           when m.context like '%import%' and m.present and m.cancel_dt is not null and m.cancel_type = 2
               then 'Синхронизация (отмена по сроку хранения, по запросу КЦ)'
           when m.context like '%sio_set%' and m.deleted
               then 'Удаление'
           when m.context like '%import%' and m.deleted
               then 'Синхронизация (удаление)'
           when m.context like '%import%' and m.present
               then 'Синхронизация'
           else 'Контекст не определен'
       end as context,
       m.cancel_type,
       m.comment,
       m.barcode,
       m.qx_item
  from marked m
 order by m.part, m.log_id
