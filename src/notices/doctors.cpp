// The module's two windows onto the host's doctor table.

#include "notices/notices.h"

#include "core/clsthisclass.h"

namespace zarkel {

// Looks the doctor up by id among active rows and reports only through the host log, so the caller
// gets no result to act on.
void CheckSubscriberDoctor(const SenderInfo &Subscriber)
{
    // A subscriber without a linked doctor is not an error: no query runs and nothing is logged.
    if (Subscriber.DoctorIDX.isEmpty())
        return;
    Program &p = module().Program_();
    RecordSet rs;
    if (!p.db().opentablesql(rs,
                             QStringLiteral("SELECT DoctorID, LastName, FirstName, CellPhone FROM "
                                            "Build_File.tbCoDoctor WHERE Status = 'A' AND "
                                            "DoctorID = ?"),
                             {Subscriber.DoctorIDX}))
        return;
    // The query also filters on Status 'A', so a doctor on file with another status is logged just
    // like an unknown id.
    if (rs.eof())
        p.addlog(QStringLiteral("Doctor ") + Subscriber.DoctorIDX + QStringLiteral(" not found."),
                 true);
    rs.close();
}

void ShowDoctorBrowse(QObject *ParentWindow, qint16 Mode)
{
    Program &p = module().Program_();
    BrowseRequest b = p.Browse();
    b.Init();
    b.PropTable = QStringLiteral("tbcoDoctor");
    b.PropWindowTitle = QStringLiteral("Doctor");
    b.PropFieldNameID = QStringLiteral("DoctorID");
    b.PropDatabaseName = QStringLiteral("Build_File");
    b.PropOperation = Mode == 1 ? QStringLiteral("EF") : QStringLiteral("FS");
    // Only the picking modes name a control to receive the id; in mode 1 PropControlNameToUpdate
    // stays as Init() left it.
    if (Mode == 1)
        b.PropFieldNameID = QStringLiteral("DoctorID");
    else
        b.PropControlNameToUpdate = QStringLiteral("lblDoctorID");
    b.PropFindBeforeListing = true;
    b.PropFieldNameDesc = QStringLiteral("LastName");
    b.PropFindField2 = QStringLiteral("FirstName");
    b.PropFindLabel1 = QStringLiteral("&LastName");
    b.PropFindLabel2 = QStringLiteral("&FirstName");
    b.PropViewsUseOnlySaved = true;
    b.propviewtoload = QStringLiteral("Main");
    b.PropFormUseOnlyBrowseFields = true;
    b.propparentwindow = ParentWindow;
    // The request is handed over here, so properties must be set before this call.
    p.newbrowse(b);
}

} // namespace zarkel
