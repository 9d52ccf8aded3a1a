#pragma once

// A small believable hospital in the host's catalogs, for trying the module
// out, for later tests and for benchmarks. The same seed and sizes (and the
// same host clock) always give the same rows.

#include "host/referencehost.h"

#include <functional>

namespace zarkel::host {

struct DemoOptions {
    quint32 seed = 1;
    int doctors = 12;
    int admissions = 24;
    bool replace = false; // empty the demo tables first instead of refusing
};

struct DemoSummary {
    int doctors = 0;
    int doctorsWithoutMobile = 0;
    int patients = 0;
    int admissions = 0;
    int admittedToday = 0;
    int admittedYesterday = 0;
    int dischargedToday = 0;
    int billNotices = 0; // in-house admissions with SMSnotification "01"
    int billLines = 0;
    int staff = 0;
    int subscribers = 0; // 0 when the module's tables are not installed
    int templates = 0;
    int providers = 0;
    int autoSms = 0;
    int readMessages = 0;
};

// Fills Build_File.tbCoDoctor, Patient_Data.tbMaster/tbPatient/
// tbpatienthistory, Billing.tbBillDailyBill and Password.tbPasswordMain, and
// when the module is installed Zarkel.SubscriberGroup/Subscriber, message
// templates, mobile providers, Auto-SMS entries and messages read earlier. Dates are
// relative to the host's clock. Throws Error (writing nothing) when a demo
// table already has rows and replace is false, or when a write fails.
// progress, when given, is told after each doctor and each admission how
// many of the doctors and admissions are written (for a progress display).
DemoSummary fillDemoData(ReferenceHost &host, const DemoOptions &options,
                         const std::function<void(qint64 done, qint64 total)> &progress = {});

} // namespace zarkel::host
