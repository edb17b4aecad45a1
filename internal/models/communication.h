#pragma once
// Support requests ("communications") of the staff: the records of the operator's
// communication service and the ones the browser application reads. The system gives the
// values no meaning of its own; it only renames the keys.
//
// Plain values; every function is pure and safe from any thread.
#include <optional>
#include <string>
#include <vector>

#include "lib/base/record.h"
#include "lib/null/null.h"

namespace models {

// A theme of the service; a theme with an empty "pid" has no parent and cannot be chosen.
struct CommunicationTheme_t {
  std::string Id;
  std::string Name;
  std::string Pid;
  std::string Parent_theme_name;

  ULVO_RECORD(CommunicationTheme_t,
              ULVO_FIELD(Id, "id"),
              ULVO_FIELD(Name, "name"),
              ULVO_FIELD(Pid, "pid"),
              ULVO_FIELD(Parent_theme_name, "parent_theme_name"));
};

// A theme the staff may choose.
struct CommunicationId_t {
  std::string ThemeId;
  std::string ThemeName;
  std::string ParentThemeName;

  ULVO_RECORD(CommunicationId_t,
              ULVO_FIELD(ThemeId, "themeId"),
              ULVO_FIELD(ThemeName, "themeName"),
              ULVO_FIELD(ParentThemeName, "parentThemeName"));
};

struct CommunicationAttr_t {
  null::String Name;
  null::String Value;

  ULVO_RECORD(CommunicationAttr_t, ULVO_FIELD(Name, "name"), ULVO_FIELD(Value, "value"));
};

// A request as the service sends it.
struct Communication_t {
  null::String Feedback;
  null::String PthemeName;
  null::String Negolist;
  null::String PthemeId;
  null::String Feedstar;
  null::String Text;
  null::String Answer;
  null::String EmployeeName;
  null::String ThemeName;
  null::String ThemeId;
  null::String FeedbackText;
  null::String NoteResult;
  null::Int64 Id;
  null::Int64 EmployeeId;
  null::Bool Archive;
  null::Time CreateDt;
  null::Time AnswerDt;
  std::optional<std::vector<CommunicationAttr_t>> Attr;

  ULVO_RECORD(Communication_t,
              ULVO_FIELD(Feedback, "feedback"),
              ULVO_FIELD(PthemeName, "ptheme_name"),
              ULVO_FIELD(Negolist, "negolist"),
              ULVO_FIELD(PthemeId, "ptheme_id"),
              ULVO_FIELD(Feedstar, "feedstar"),
              ULVO_FIELD(Text, "text"),
              ULVO_FIELD(Answer, "answer"),
              ULVO_FIELD(EmployeeName, "employee_name"),
              ULVO_FIELD(ThemeName, "theme_name"),
              ULVO_FIELD(ThemeId, "theme_id"),
              ULVO_FIELD(FeedbackText, "feedback_text"),
              ULVO_FIELD(NoteResult, "note_result"),
              ULVO_FIELD(Id, "id"),
              ULVO_FIELD(EmployeeId, "employee_id"),
              ULVO_FIELD(Archive, "archive"),
              ULVO_FIELD(CreateDt, "create_dt"),
              ULVO_FIELD(AnswerDt, "answer_dt"),
              ULVO_FIELD(Attr, "attr"));
};

// The same request as the browser application reads it: the same fields under other keys.
struct CommunicationMapped_t {
  null::String Feedback;
  null::String PthemeName;
  null::String Negolist;
  null::String PthemeId;
  null::String Feedstar;
  null::String Text;
  null::String Answer;
  null::String EmployeeName;
  null::String ThemeName;
  null::String ThemeId;
  null::String FeedbackText;
  null::String NoteResult;
  null::Int64 Id;
  null::Int64 EmployeeId;
  null::Bool Archive;
  null::Time CreateDt;
  null::Time AnswerDt;
  std::optional<std::vector<CommunicationAttr_t>> Attr;

  ULVO_RECORD(CommunicationMapped_t,
              ULVO_FIELD(Feedback, "feedback"),
              ULVO_FIELD(PthemeName, "pthemeName"),
              ULVO_FIELD(Negolist, "negolist"),
              ULVO_FIELD(PthemeId, "pthemeId"),
              ULVO_FIELD(Feedstar, "feedstar"),
              ULVO_FIELD(Text, "text"),
              ULVO_FIELD(Answer, "answer"),
              ULVO_FIELD(EmployeeName, "employeeName"),
              ULVO_FIELD(ThemeName, "themeName"),
              ULVO_FIELD(ThemeId, "themeId"),
              ULVO_FIELD(FeedbackText, "feedbackText"),
              ULVO_FIELD(NoteResult, "noteResult"),
              ULVO_FIELD(Id, "id"),
              ULVO_FIELD(EmployeeId, "employeeId"),
              ULVO_FIELD(Archive, "archive"),
              ULVO_FIELD(CreateDt, "createDt"),
              ULVO_FIELD(AnswerDt, "answerDt"),
              ULVO_FIELD(Attr, "attr"));
};

// The fields copied one by one; the system gives them no meaning of its own.
CommunicationMapped_t MapCommunication(const Communication_t& c);

// A page of the staff member's requests.
struct CommunicationGetResp_t {
  std::optional<std::vector<Communication_t>> Communications;
  null::Int64 Total_count;

  ULVO_RECORD(CommunicationGetResp_t,
              ULVO_FIELD(Communications, "communications"),
              ULVO_FIELD(Total_count, "total_count"));
};

// The same page as the second version answers it; no requests give "communications" null.
struct CommunicationGetMapped_t {
  std::optional<std::vector<CommunicationMapped_t>> Communications;
  null::Int64 TotalCount;

  ULVO_RECORD(CommunicationGetMapped_t,
              ULVO_FIELD(Communications, "communications"),
              ULVO_FIELD(TotalCount, "totalCount"));
};

struct CommunicationInAttr_t {
  null::String Name;
  null::String Value;

  ULVO_RECORD(CommunicationInAttr_t, ULVO_FIELD(Name, "Name"), ULVO_FIELD(Value, "Value"));
};

// The creation body the browser application sends.
struct CommunicationCreateIn_t {
  std::string ThemeId;
  std::string Text;
  std::optional<std::vector<CommunicationInAttr_t>> Attr;

  ULVO_RECORD(CommunicationCreateIn_t,
              ULVO_FIELD(ThemeId, "ThemeId"),
              ULVO_FIELD(Text, "Text"),
              ULVO_FIELD(Attr, "Attr"));
};

// The creation body sent to the service.
struct CommunicationCreateReq_t {
  std::vector<CommunicationAttr_t> Attr;
  null::String Country;
  std::string Text;
  std::string Theme_id;

  ULVO_RECORD(CommunicationCreateReq_t,
              ULVO_FIELD(Attr, "attr"),
              ULVO_FIELD(Country, "country"),
              ULVO_FIELD(Text, "text"),
              ULVO_FIELD(Theme_id, "theme_id"));
};

}  // namespace models

// Their JSON tables are compiled once, in communication.cpp.
ULVO_RECORD_EXTERN(models::CommunicationTheme_t)
ULVO_RECORD_EXTERN(models::CommunicationId_t)
ULVO_RECORD_EXTERN(models::CommunicationAttr_t)
ULVO_RECORD_EXTERN(models::Communication_t)
ULVO_RECORD_EXTERN(models::CommunicationMapped_t)
ULVO_RECORD_EXTERN(models::CommunicationGetResp_t)
ULVO_RECORD_EXTERN(models::CommunicationGetMapped_t)
ULVO_RECORD_EXTERN(models::CommunicationInAttr_t)
ULVO_RECORD_EXTERN(models::CommunicationCreateIn_t)
ULVO_RECORD_EXTERN(models::CommunicationCreateReq_t)
