/*
 * Compiles the JSON tables of the two personal note records in one place.
 */
#include "internal/models/personal_note.h"

ULVO_RECORD_INSTANCE(models::PersonalNote_t)
ULVO_RECORD_INSTANCE(models::PersonalNoteRead_t)
