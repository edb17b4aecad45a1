/*
 * Converts a support request from the service's record to the browser's and holds the compiled
 * tables of these records.
 */
#include "internal/models/communication.h"

namespace models {

// Fields are copied with their unset state, and the new keys come only from the target record's
// ULVO_FIELD names. A field added to both records must be added here too, or it stays at its
// default.
CommunicationMapped_t MapCommunication(const Communication_t& c) {
  CommunicationMapped_t m;
  m.Feedback = c.Feedback;
  m.PthemeName = c.PthemeName;
  m.Negolist = c.Negolist;
  m.PthemeId = c.PthemeId;
  m.Feedstar = c.Feedstar;
  m.Text = c.Text;
  m.Answer = c.Answer;
  m.EmployeeName = c.EmployeeName;
  m.ThemeName = c.ThemeName;
  m.ThemeId = c.ThemeId;
  m.FeedbackText = c.FeedbackText;
  m.NoteResult = c.NoteResult;
  m.Id = c.Id;
  m.EmployeeId = c.EmployeeId;
  m.Archive = c.Archive;
  m.CreateDt = c.CreateDt;
  m.AnswerDt = c.AnswerDt;
  m.Attr = c.Attr;
  return m;
}

}  // namespace models

ULVO_RECORD_INSTANCE(models::CommunicationTheme_t)
ULVO_RECORD_INSTANCE(models::CommunicationId_t)
ULVO_RECORD_INSTANCE(models::CommunicationAttr_t)
ULVO_RECORD_INSTANCE(models::Communication_t)
ULVO_RECORD_INSTANCE(models::CommunicationMapped_t)
ULVO_RECORD_INSTANCE(models::CommunicationGetResp_t)
ULVO_RECORD_INSTANCE(models::CommunicationGetMapped_t)
ULVO_RECORD_INSTANCE(models::CommunicationInAttr_t)
ULVO_RECORD_INSTANCE(models::CommunicationCreateIn_t)
ULVO_RECORD_INSTANCE(models::CommunicationCreateReq_t)
