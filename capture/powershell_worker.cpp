// The Windows worker: Windows PowerShell running the region-capture script. Built on
// every platform so the choice of program and arguments can be checked anywhere.
#include <system_error>

#include "capture/capture.hpp"

namespace capture {
namespace {

// The script freezes the virtual screen, lets the user drag out a region on a full-screen
// overlay, puts it on the clipboard, offers to save it as PNG and prints the answer.
// Chinese texts inside the C# source are \u escapes so the compiler reads them the same
// whatever code page the temporary source file is written in.
constexpr std::string_view REGION_CAPTURE_SCRIPT = R"ps($ErrorActionPreference = 'Stop'
try {
    # UTF-8 without a byte-order mark, set first so every message below arrives readable.
    [Console]::OutputEncoding = New-Object -TypeName System.Text.UTF8Encoding -ArgumentList $false
    Add-Type -AssemblyName System.Windows.Forms
    Add-Type -AssemblyName System.Drawing
    $source = @'
using System;
using System.Drawing;
using System.Drawing.Imaging;
using System.Runtime.InteropServices;
using System.Threading;
using System.Windows.Forms;

public class QuorvelRegionCaptureForm : Form
{
    private static readonly Color ShadeColor = Color.FromArgb(118, 22, 18, 15);
    private static readonly Color BorderColor = Color.FromArgb(255, 239, 91, 98);
    private static readonly Color HintFillColor = Color.FromArgb(205, 54, 47, 42);
    // "拖动选择截图区域 · Esc 取消"
    private const string HintText = "\u62d6\u52a8\u9009\u62e9\u622a\u56fe\u533a\u57df \u00b7 Esc \u53d6\u6d88";
    private const int MinimumSelection = 4;

    private readonly Bitmap screenImage;
    private Point dragStart;
    private Point dragCurrent;
    private bool dragging;
    private bool accepted;
    private Rectangle selection = Rectangle.Empty;

    public QuorvelRegionCaptureForm(Bitmap image, Rectangle bounds)
    {
        screenImage = image;
        FormBorderStyle = FormBorderStyle.None;
        StartPosition = FormStartPosition.Manual;
        Bounds = bounds;
        ShowInTaskbar = false;
        TopMost = true;
        KeyPreview = true;
        Cursor = Cursors.Cross;
        DoubleBuffered = true;
    }

    public bool Accepted { get { return accepted; } }
    public Rectangle Selection { get { return selection; } }

    private static Rectangle Normalised(Point a, Point b)
    {
        return new Rectangle(Math.Min(a.X, b.X), Math.Min(a.Y, b.Y), Math.Abs(a.X - b.X), Math.Abs(a.Y - b.Y));
    }

    protected override void OnMouseDown(MouseEventArgs e)
    {
        base.OnMouseDown(e);
        if (e.Button != MouseButtons.Left) return;
        dragStart = e.Location;
        dragCurrent = e.Location;
        dragging = true;
        selection = Rectangle.Empty;
        Invalidate();
    }

    protected override void OnMouseMove(MouseEventArgs e)
    {
        base.OnMouseMove(e);
        if (!dragging) return;
        dragCurrent = e.Location;
        selection = Normalised(dragStart, dragCurrent);
        Invalidate();
    }

    protected override void OnMouseUp(MouseEventArgs e)
    {
        base.OnMouseUp(e);
        if (!dragging || e.Button != MouseButtons.Left) return;
        dragging = false;
        dragCurrent = e.Location;
        selection = Normalised(dragStart, dragCurrent);
        if (selection.Width >= MinimumSelection && selection.Height >= MinimumSelection)
        {
            accepted = true;
            Close();
            return;
        }
        Invalidate();
    }

    protected override void OnKeyDown(KeyEventArgs e)
    {
        base.OnKeyDown(e);
        if (e.KeyCode == Keys.Escape)
        {
            accepted = false;
            Close();
        }
    }

    protected override void OnPaint(PaintEventArgs e)
    {
        Graphics g = e.Graphics;
        Rectangle whole = new Rectangle(0, 0, screenImage.Width, screenImage.Height);
        g.DrawImage(screenImage, whole, whole, GraphicsUnit.Pixel);
        using (SolidBrush shade = new SolidBrush(ShadeColor))
        {
            g.FillRectangle(shade, ClientRectangle);
        }
        if (selection.Width > 0 && selection.Height > 0)
        {
            g.DrawImage(screenImage, selection, selection, GraphicsUnit.Pixel);
            using (Pen border = new Pen(BorderColor, 2))
            {
                g.DrawRectangle(border, selection);
            }
        }
        using (Font font = new Font("Microsoft YaHei UI", 11, FontStyle.Bold, GraphicsUnit.Point))
        using (SolidBrush fill = new SolidBrush(HintFillColor))
        {
            SizeF text = g.MeasureString(HintText, font);
            float boxX = (ClientSize.Width - text.Width) / 2 - 14;
            float boxY = 22;
            g.FillRectangle(fill, boxX, boxY, text.Width + 28, text.Height + 14);
            g.DrawString(HintText, font, Brushes.White, boxX + 14, boxY + 7);
        }
    }
}

public static class QuorvelRegionCapture
{
    private const int ClipboardAttempts = 6;
    private const int ClipboardPauseMs = 80;
    // "无法写入剪贴板，请关闭正在占用剪贴板的程序后重试。"
    private const string ClipboardFailed = "\u65e0\u6cd5\u5199\u5165\u526a\u8d34\u677f\uff0c\u8bf7\u5173\u95ed\u6b63\u5728\u5360\u7528\u526a\u8d34\u677f\u7684\u7a0b\u5e8f\u540e\u91cd\u8bd5\u3002";
    // "保存截图"
    private const string SaveTitle = "\u4fdd\u5b58\u622a\u56fe";
    // "PNG 图片 (*.png)|*.png"
    private const string SaveFilter = "PNG \u56fe\u7247 (*.png)|*.png";
    private static readonly IntPtr PerMonitorAwareV2 = new IntPtr(-4);

    [DllImport("user32.dll")]
    private static extern bool SetProcessDpiAwarenessContext(IntPtr value);

    public static string Run(string suggestedFileName)
    {
        // Before anything of the screen is measured, so bounds and pixels are physical.
        try { SetProcessDpiAwarenessContext(PerMonitorAwareV2); } catch (Exception) { }

        Rectangle bounds = SystemInformation.VirtualScreen;
        using (Bitmap screen = new Bitmap(bounds.Width, bounds.Height, PixelFormat.Format32bppArgb))
        {
            using (Graphics g = Graphics.FromImage(screen))
            {
                g.CopyFromScreen(bounds.Left, bounds.Top, 0, 0, bounds.Size, CopyPixelOperation.SourceCopy);
            }
            Rectangle selection;
            using (QuorvelRegionCaptureForm overlay = new QuorvelRegionCaptureForm(screen, bounds))
            {
                Application.Run(overlay);
                if (!overlay.Accepted) return "cancelled";
                selection = overlay.Selection;
            }
            using (Bitmap region = screen.Clone(selection, PixelFormat.Format32bppArgb))
            {
                PutOnClipboard(region);
                return OfferSave(region, suggestedFileName);
            }
        }
    }

    private static void PutOnClipboard(Bitmap image)
    {
        Exception last = null;
        for (int attempt = 0; attempt < ClipboardAttempts; attempt++)
        {
            try
            {
                // Our own attempts and pauses replace the clipboard's built-in retries.
                Clipboard.SetDataObject(image, true, 0, 0);
                return;
            }
            catch (Exception e)
            {
                last = e;
                Thread.Sleep(ClipboardPauseMs);
            }
        }
        throw new InvalidOperationException(ClipboardFailed, last);
    }

    private static string OfferSave(Bitmap image, string suggestedFileName)
    {
        using (SaveFileDialog dialog = new SaveFileDialog())
        {
            dialog.Title = SaveTitle;
            dialog.Filter = SaveFilter;
            dialog.DefaultExt = "png";
            dialog.AddExtension = true;
            dialog.FileName = suggestedFileName;
            if (dialog.ShowDialog() != DialogResult.OK) return "copied";
            try
            {
                image.Save(dialog.FileName, ImageFormat.Png);
            }
            catch (Exception)
            {
                // The region is on the clipboard already; a failed save is no failure.
                return "copied";
            }
            return "saved\n" + dialog.FileName;
        }
    }
}
'@
    Add-Type -TypeDefinition $source -ReferencedAssemblies System.Windows.Forms, System.Drawing
    $answer = [QuorvelRegionCapture]::Run("__QUORVEL_SCREENSHOT_FILE_NAME__")
    [Console]::Out.Write($answer + "`n")
    [Console]::Out.Flush()
    exit 0
} catch {
    # A .NET method call wraps what it threw; the user is to read the inner message.
    $failure = $_.Exception
    if ($failure -is [System.Management.Automation.MethodInvocationException] -and $failure.InnerException) {
        $failure = $failure.InnerException
    }
    [Console]::Error.WriteLine($failure.Message)
    [Console]::Error.Flush()
    exit 1
}
)ps";

// Serves both as the last part of the full path and, alone, as the fallback program. It must stay
// a relative name: joining an absolute path with operator/ would drop the system root in front of
// it. The extension belongs to it because the file check below looks for exactly this name.
constexpr std::string_view POWERSHELL = "powershell.exe";

}  // namespace

// Only chooses the program and lays out its arguments; nothing is started here, and a missing
// program is not reported as an error. With the root C:\Windows the program is
// C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe when that file exists; with nullopt it
// is plain powershell.exe. platform_worker of Windows builds passes the SystemRoot variable, or
// nullopt when it is unset. Taking the root as a parameter lets a test pass a folder of its own.
// If the bare name leads to no program either, that shows only when the command is run.
WorkerCommand powershell_worker(const std::optional<std::filesystem::path>& system_root) {
    // The bare name is the starting value and is replaced only when the checks below pass. So an
    // absent root, a relative one and a root without the file all end the same way, with the
    // search for the program left to whatever starts it.
    std::filesystem::path program(POWERSHELL);
    // A relative root would make the program depend on the working directory.
    if (system_root && system_root->is_absolute()) {
        const auto installed = *system_root / "System32" / "WindowsPowerShell" / "v1.0" / POWERSHELL;
        // Passing an error_code picks the overload that does not throw on file system errors. Its
        // value is not read: a folder that is missing or may not be looked into makes
        // is_regular_file return false, which is treated like a missing program.
        std::error_code ec;
        // A folder with this name does not count, while a symbolic link to a file does, because
        // the check follows links. The disk is looked at once, when the command is built, so a
        // file that appears later is picked up only by building a new command.
        if (std::filesystem::is_regular_file(installed, ec)) program = installed;
    }
    // The order matters: PowerShell takes whatever follows -Command as script text, so the
    // switches come before it. -NoProfile keeps profile scripts from running, whose output would
    // mix with the answer on standard output. -STA gives the single-threaded apartment that the
    // Windows Forms clipboard and save dialog need. The script still holds the file name marker in
    // its Run call; the name test expects a suggested name there once run_region_capture has
    // started the program. capture/testing/fake_powershell.cpp checks for these three switches in
    // this order and one script after them, so both must change together.
    return {program, {"-NoProfile", "-STA", "-Command", std::string(REGION_CAPTURE_SCRIPT)}};
}

}  // namespace capture
