// Where the language status asks for the Alibaba Cloud Model Studio key: the way to the
// settings section that saves it.

import { NEEDS_CLOUD_KEY_STATUS } from '../studio/types';

export function CloudKeyLink({ status, open }: { status: string; open(): void }) {
  if (status !== NEEDS_CLOUD_KEY_STATUS) return null;
  return (
    <button type="button" class="link-button" onClick={open}>
      去设置百炼 API Key
    </button>
  );
}
