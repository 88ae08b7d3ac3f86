/*
 * Sets loaderName whenever the update dialog is constructed; frmDownload starts out null.
 */
#include "firmware/R_Download.h"

#include "link/DeviceModel.h"

TfrmDownload* frmDownload = nullptr;

TfrmDownload::TfrmDownload(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmDownload"));
    loaderName = kLoaderName;
}
