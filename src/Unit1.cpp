/*
 * Runs a timed exercise: plays the chosen clip at every beat until the chosen number of minutes is
 * over. FormCreate has to load the clips and fill both lists before the other handlers have
 * anything to work with. Image2Click then starts or stops Timer1 and Timer2 together. Timer2Timer
 * counts ElapsedSeconds and shows it, and Timer1Timer reads that count at each beat to decide
 * whether the exercise ends. Failures leave the handlers as Exception.
 */
#include "Unit1.h"

#include "platform/audio/MMSystem.h"
#include "platform/core/Exceptions.h"
#include "platform/system/Resources.h"
#include "platform/system/Shell.h"
#include "platform/system/SysUtils.h"
#include "platform/widgets/Announcement.h"

TForm1* Form1 = nullptr;
const void* Sound1 = nullptr;
const void* Sound2 = nullptr;
const void* Sound3 = nullptr;
std::int32_t ElapsedSeconds = 0;
// Joined from two literals at compile time, so the macro has to be a string literal.
// Form1Description builds the link's description from the same macro.
const char* const MakerAddress = "http://" TAKTOWIK_MAKER_HOST;

// Built once, at the first call, and shared from then on. The names have to match those in
// Form1Description: "Image2Click", for example, is bound there to both Image2 and Image4.
const TPublished& TForm1::Published() const
{
    // One published name to a line, which clang-format would pack into columns.
    // clang-format off
    static const TPublished published {
        {
            PUBLISHED_FIELD(TForm1, Image1),
            PUBLISHED_FIELD(TForm1, Label1),
            PUBLISHED_FIELD(TForm1, Label2),
            PUBLISHED_FIELD(TForm1, Label3),
            PUBLISHED_FIELD(TForm1, ComboBox1),
            PUBLISHED_FIELD(TForm1, ComboBox2),
            PUBLISHED_FIELD(TForm1, Label4),
            PUBLISHED_FIELD(TForm1, Label5),
            PUBLISHED_FIELD(TForm1, Label6),
            PUBLISHED_FIELD(TForm1, Image2),
            PUBLISHED_FIELD(TForm1, Timer1),
            PUBLISHED_FIELD(TForm1, Image3),
            PUBLISHED_FIELD(TForm1, Image4),
            PUBLISHED_FIELD(TForm1, Timer2),
            PUBLISHED_FIELD(TForm1, RadioButton3),
            PUBLISHED_FIELD(TForm1, RadioButton2),
            PUBLISHED_FIELD(TForm1, RadioButton1),
            PUBLISHED_FIELD(TForm1, Label7),
            PUBLISHED_FIELD(TForm1, Label8),
        },
        {
            PUBLISHED_METHOD(TForm1, FormCreate),
            PUBLISHED_METHOD(TForm1, ComboBox1Change),
            PUBLISHED_METHOD(TForm1, Timer1Timer),
            PUBLISHED_METHOD(TForm1, Image2Click),
            PUBLISHED_METHOD(TForm1, Timer2Timer),
            PUBLISHED_METHOD(TForm1, Label8Click),
        },
    };
    // clang-format on
    return published;
}

namespace {

// Call it directly after the call that failed, since another system call in between may replace
// the error code.
[[noreturn]] void RaiseLastError()
{
    throw Exception(SysErrorMessage(GetLastError()));
}

// The number that a list's selected entry shows; the lists hold "1" to "60".
std::int32_t ListValue(const TComboBox* list)
{
    // The whole text has to be a decimal number; an empty text fails as well and ends in the
    // exception.
    bool ok = false;
    const int value = list->Text().toInt(&ok, 10);
    if (!ok)
        throw Exception(QStringLiteral("'%1' nie jest liczbą całkowitą").arg(list->Text()));
    return value;
}

}  // namespace

const void* GetResourceData(const char* name, const char* type, std::int32_t& size)
{
    HRSRC resource = FindResource(HInstance, name, type);
    if (resource == nullptr)
        RaiseLastError();
    size = static_cast<std::int32_t>(SizeofResource(HInstance, resource));
    // SizeofResource returns 0 when it fails, so an empty resource and a failed call take the same
    // path.
    if (size == 0)
        RaiseLastError();
    HGLOBAL data = LoadResource(HInstance, resource);
    if (data == nullptr)
        RaiseLastError();
    const void* bytes = LockResource(data);
    if (bytes == nullptr)
        RaiseLastError();
    return bytes;
}

void TForm1::FormCreate(TObject*)
{
    std::int32_t size = 0;
    // Loading comes before the lists are filled: if a clip is missing, the exception leaves both
    // lists empty, which Timer1Timer recognises by an ItemIndex below 0.
    Sound1 = GetResourceData("1_wav", "wave", size);
    Sound2 = GetResourceData("2_wav", "wave", size);
    Sound3 = GetResourceData("3_wav", "wave", size);

    for (int n = 1; n <= 60; ++n) {
        ComboBox1->AddItem(QString::number(n));
        ComboBox2->AddItem(QString::number(n));
    }
    // Selecting from the program is no change of the user's: the beat interval keeps the timer's
    // default of 1000 ms, which is what the entry "1" stands for.
    ComboBox1->SetItemIndex(0);
    ComboBox2->SetItemIndex(0);
}

void PlaySelectedSound()
{
    // SND_MEMORY makes the pointer the clip itself rather than a name. With SND_ASYNC the bytes
    // are still read after the call returns, so they must outlive it. SND_NODEFAULT keeps silence
    // instead of the system's default sound.
    constexpr unsigned flags = SND_ASYNC | SND_NODEFAULT | SND_MEMORY;
    if (Form1->RadioButton1->Checked())
        sndPlaySound(Sound1, flags);
    if (Form1->RadioButton2->Checked())
        sndPlaySound(Sound2, flags);
    if (Form1->RadioButton3->Checked())
        sndPlaySound(Sound3, flags);
}

void TForm1::Image2Click(TObject*)
{
    if (!Timer1->Enabled()) {
        // The first beat sounds at once because Timer1 first fires after a full interval: at 5
        // seconds the beats come at 0, 5, 10.
        PlaySelectedSound();
        Image2->Picture().Assign(Image3->Picture());
        ElapsedSeconds = 0;
        Timer1->SetEnabled(true);
        Timer2->SetEnabled(true);
        AnnounceToScreenReaders(Form1, QStringLiteral("Ćwiczenie rozpoczęte"));
    } else {
        Image2->Picture().Assign(Image4->Picture());
        Timer1->SetEnabled(false);
        Timer2->SetEnabled(false);
        AnnounceExerciseOver(QStringLiteral("Ćwiczenie zatrzymane"));
    }
}

void TForm1::Timer1Timer(TObject*)
{
    PlaySelectedSound();
    const std::int32_t wholeMinutes = ElapsedSeconds / 60;
    // After a failed start-up the length list is empty. The exercise then ends here as it would at
    // its length, and the user is told once, instead of at every beat.
    const bool noLength = ComboBox2->ItemIndex() < 0;
    // The length is checked at beats only, after the clip has played. With 1 minute and a beat
    // every 7 seconds, the beat at 56 gives 56 / 60 = 0 and goes on; the one at 63 gives 1 and
    // ends the exercise. Testing noLength first keeps ListValue from throwing on the empty list.
    if (!noLength && wholeMinutes < ListValue(ComboBox2))
        return;
    Timer1->SetEnabled(false);
    Image2->Picture().Assign(Image4->Picture());
    Timer2->SetEnabled(false);
    AnnounceExerciseOver(QStringLiteral("Ćwiczenie zakończone"));
    // Thrown last, when both timers are off and the button shows START again.
    if (noLength)
        throw Exception(QStringLiteral("Nie wybrano czasu trwania ćwiczenia, więc ćwiczenie zostało zatrzymane"));
}

void TForm1::ComboBox1Change(TObject*)
{
    // The list holds seconds and the timer takes milliseconds: "5" becomes 5000.
    Timer1->SetInterval(static_cast<unsigned>(ListValue(ComboBox1)) * 1000u);
}

void TForm1::Timer2Timer(TObject*)
{
    ++ElapsedSeconds;
    ShowElapsedTime();
}

void ShowElapsedTime()
{
    const std::int32_t minutes = ElapsedSeconds / 60;
    // 125 seconds give 2 minutes and 125 - 120 = 5 seconds, shown as "2:05".
    const std::int32_t seconds = ElapsedSeconds - 60 * minutes;
    const QString separator = seconds > 9 ? QStringLiteral(":") : QStringLiteral(":0");
    Form1->Label6->SetCaption(QStringLiteral("Długość ćwiczenia: ") + QString::number(minutes) + separator +
                              QString::number(seconds));
}

void AnnounceExerciseOver(const QString& how)
{
    // The elapsed time is said once, when the exercise is over, rather than at every tick.
    const QString elapsed = Form1->Label6->Caption();
    // The caption is still empty if the first exercise is stopped before its first clock tick.
    AnnounceToScreenReaders(Form1, elapsed.isEmpty() ? how : how + QStringLiteral(". ") + elapsed);
}

void TForm1::Label8Click(TObject*)
{
    ShellExecute(Form1, "open", MakerAddress, nullptr, nullptr, SW_SHOWNORMAL);
}
