// The line the pet is saying, above its head.

interface SpeechBubbleProps {
  text: string;
}

export function SpeechBubble({ text }: SpeechBubbleProps) {
  return (
    <div className="action-speech-bubble" role="status" aria-live="polite">
      <span>{text}</span>
    </div>
  );
}
